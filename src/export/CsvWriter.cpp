#include "export/CsvWriter.h"

#include "export/ExportTable.h"
#include "workspace/AtomicFile.h"

bool CsvWriter::write(const ExportTable& table, const std::string& path, const std::function<void()>& onRow,
                      std::string* error) {
    AtomicFile file(path);
    if (!file.isOpen()) {
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    const auto& columns = table.columns();
    std::string line;
    for (std::size_t c = 0; c < columns.size(); ++c)
        line += (c ? "," : "") + field(columns[c].heading());
    line += "\r\n";
    // Written in blocks: one write per row would be most of the time spent.
    std::string block = std::move(line);
    bool ok = true;
    table.forEachRow([&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
            if (c)
                block += ',';
            block += field(columns[c].plainText(cells[c]));
        }
        block += "\r\n";
        if (block.size() >= (1u << 20)) {
            ok = file.write(block);
            block.clear();
        }
        if (onRow)
            onRow();
        return ok;
    });
    if (ok)
        ok = file.write(block);
    if (!ok || !file.commit()) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string CsvWriter::field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

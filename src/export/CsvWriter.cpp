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
        for (std::size_t slot = 0; slot < columns[c].slotCount(); ++slot)
            line += (line.empty() ? "" : ",") + field(columns[c].heading(slot));
    line += "\r\n";
    // Written in blocks: one write per row would be most of the time spent.
    std::string block = std::move(line);
    bool ok = true;
    table.forEachRow([&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c)
                block += ',';
            const std::string_view text = c < cells.size() ? std::string_view(cells[c]) : std::string_view();
            if (columns[c].slotCount() == 1) {
                block += field(columns[c].plainText(text));
            } else if (const ExportColumn::Placed placed = columns[c].place(text); placed.slot == 0) {
                // A number in the column's unit, and nothing as stored.
                block += field(columns[c].plainText(text));
                block += ',';
            } else {
                block += ',';
                block += field(text);
            }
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

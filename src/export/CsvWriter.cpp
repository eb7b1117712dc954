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
    // A table whose rows could not all be made leaves the target as it was.
    const bool complete =
        table.forEachRow(0, table.reportCount(), [&](const std::vector<std::string>& cells) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (c)
                    block += ',';
                const std::string_view text =
                    c < cells.size() ? std::string_view(cells[c]) : std::string_view();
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
    ok = ok && complete;
    if (ok)
        ok = file.write(block);
    if (!ok || !file.commit()) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

// A decimal number as a spreadsheet program reads one: sign, digits with at
// most one point, an optional exponent.
bool isPlainNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t exponent = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponent)
            return false;
    }
    return i == text.size();
}

// A spreadsheet program evaluates a cell starting with one of these as a
// formula (CSV injection); the apostrophe makes it plain text there.
bool mightBeFormula(std::string_view text) {
    if (text.empty())
        return false;
    switch (text.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '+':
    case '-':
        return !isPlainNumber(text);
    default:
        return false;
    }
}

} // namespace

std::string CsvWriter::field(std::string_view text) {
    std::string guarded;
    if (mightBeFormula(text)) {
        guarded = "'";
        guarded += text;
        text = guarded;
    }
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

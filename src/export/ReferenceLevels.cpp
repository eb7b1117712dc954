/*
 * Reads reference levels from CSV text and finds the one that belongs to a group of the
 * statistics. Loading fills a local list and hands it over after the last line has passed, so a
 * failed load leaves the earlier levels in place. A level keeps its value as text, which a lookup
 * parses again and converts to the unit of the block that asks. Patterns are stored apart from the
 * levels, so a reload leaves them alone.
 */
#include "export/ReferenceLevels.h"

#include "dose/AsciiText.h"
#include "dose/DoseUnit.h"
#include "export/DoseStatistics.h"
#include "model/ReportFilter.h"

#include <fstream>
#include <sstream>

namespace {

// The fields of one CSV line (RFC 4180 quoting); false for an unclosed quote.
bool splitCsvLine(std::string_view line, std::vector<std::string>& fields) {
    // A quote toggles a state and need not enclose the whole field; inside quotes a doubled one
    // stands for one character and a comma is plain text. Blanks at the ends are trimmed even from
    // a quoted field.
    fields.clear();
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::string(trim(field)));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(std::string(trim(field)));
    return !quoted;
}

} // namespace

bool ReferenceLevels::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!loadText(text.str(), error)) {
        if (error)
            *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool ReferenceLevels::loadText(std::string_view text, std::string* error) {
    std::vector<Level> levels;
    std::vector<std::string> fields;
    int number = 0;
    bool first = true; // the first line that is no comment may name the columns
    // A byte order mark some spreadsheet programs write.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        // Lines are cut before quotes are looked at, so a quoted field cannot run over a line end:
        // its first half fails as an unclosed quote. With npos as its length, substr takes the
        // rest, so the last line needs no line feed.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (trim(line).empty() || trim(line).front() == '#')
            continue;
        auto fail = [&](const std::string& why) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        const bool heading = first;
        first = false;
        if (!splitCsvLine(line, fields))
            return fail("a quote is not closed");
        if (fields.size() != 4)
            return fail("expected examination,quantity,unit,value");
        // The unit table reads the number first, so the fields change places:
        // "Chest,DLP,mGy.cm,400" gives "400 mGy.cm".
        const std::string value = fields[3] + " " + fields[2];
        const auto measured = UnitTable::Parse(value);
        // A first line passes as a heading only when its value field is no number. One with a
        // number and an unknown unit is an error, or a misspelt first level would vanish silently.
        if (!measured || !measured->unit) {
            if (heading && !UnitTable::Parse(fields[3]))
                continue;
            return fail(!UnitTable::Parse(fields[3]) ? "'" + fields[3] + "' is no number"
                                                     : "'" + fields[2] + "' is no known unit");
        }
        if (fields[0].empty() || fields[1].empty())
            return fail("the examination and the quantity must be named");
        // A level of nothing compares with nothing, and marks every group.
        if (!(measured->value > 0))
            return fail("a reference level must be above zero");
        levels.push_back({fields[0], fields[1], value});
    }
    m_levels = std::move(levels);
    return true;
}

void ReferenceLevels::addPattern(std::string pattern, std::string examination) {
    m_patterns.emplace_back(std::move(pattern), std::move(examination));
}

std::optional<double> ReferenceLevels::find(std::string_view group, const StatisticsBlock& block) const {
    if (block.referenceQuantity.empty() || !block.doseUnit)
        return std::nullopt;
    // The first level in file order with both names decides. If its unit has another dimension
    // than the block's, the conversion gives none and the search goes on with the patterns.
    auto levelOf = [&](std::string_view examination) -> std::optional<double> {
        for (const Level& level : m_levels)
            if (equalsIgnoringAsciiCase(level.examination, examination) &&
                equalsIgnoringAsciiCase(level.quantity, block.referenceQuantity))
                if (const auto measured = UnitTable::Parse(level.value))
                    return UnitTable::Convert(*measured, *block.doseUnit);
        return std::nullopt;
    };
    if (const auto exact = levelOf(group))
        return exact;
    const std::string name(group);
    for (const auto& [pattern, examination] : m_patterns)
        if (MatchPattern(name.c_str(), pattern.c_str()))
            if (const auto level = levelOf(examination))
                return level;
    return std::nullopt;
}

int ReferenceLevels::apply(std::vector<StatisticsBlock>& blocks) const {
    int matched = 0;
    // The result is assigned even when it is none, so applying again clears a reference set
    // earlier.
    for (StatisticsBlock& block : blocks)
        for (StatisticsGroup& group : block.groups)
            if ((group.reference = find(group.base.empty() ? group.name : group.base, block)))
                ++matched;
    return matched;
}

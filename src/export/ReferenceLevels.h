// The reference levels a survey is compared with: a CSV file of lines
// "examination,quantity,unit,value" (a heading line is allowed), matched to
// the statistics' groups by the examination's name or by patterns that map
// local names onto it ("*THORAX*" -> "Chest").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StatisticsBlock;

class ReferenceLevels {
public:
    // Replaces what was loaded; false, with the line and why, for a file
    // that cannot be read or holds a line that is no reference level.
    bool load(const std::string& path, std::string* error);
    bool loadText(std::string_view text, std::string* error);
    // Group names matching the glob pattern ("*" and "?", ASCII case
    // ignored) take the levels of the examination; tried in the order added,
    // after an exact name.
    void addPattern(std::string pattern, std::string examination);

    bool empty() const { return m_levels.empty(); }
    std::size_t size() const { return m_levels.size(); }
    // The level of a group of the block in the block's unit; none when no
    // level of its quantity names the group or its unit has another dimension.
    std::optional<double> find(std::string_view group, const StatisticsBlock& block) const;
    // Sets the reference of every group that has one; returns how many.
    int apply(std::vector<StatisticsBlock>& blocks) const;

private:
    struct Level {
        std::string examination;
        std::string quantity;
        std::string value; // "25 mGy.cm", as the unit table reads it
    };
    std::vector<Level> m_levels;
    std::vector<std::pair<std::string, std::string>> m_patterns;
};

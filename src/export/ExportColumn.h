// One column of an exported sheet: its heading, what kind of value it holds
// and, learned from a first pass over its texts, its unit and width.
#pragma once

#include <string>
#include <string_view>

class ExportColumn {
public:
    enum class Type { Text, Measure, Count, Date, Time, DateTime };

    ExportColumn(std::string label, Type type) : m_label(std::move(label)), m_type(type) {}

    // First pass: every text of the column, "" for an empty cell.
    void observe(std::string_view text);
    // Takes in what another column of the same label and type observed of
    // texts that come after this one's.
    void merge(const ExportColumn& later);

    // The label, with " (unit)" for a numeric column whose values share one.
    std::string heading() const;
    // Measures become numbers only when every value of the column parses
    // and all share one unit (or none); otherwise the column keeps its texts.
    bool numeric() const;
    // The cell as a text file holds it: a number without its unit, a date
    // or time in ISO form, any other text as it is.
    std::string plainText(std::string_view text) const;
    Type type() const { return m_type; }
    const std::string& label() const { return m_label; }
    // In characters of the default font, heading included, within bounds
    // a reader can still work with.
    double width() const;

private:
    std::string m_label;
    Type m_type;
    std::string m_unit;
    bool m_sawUnit = false;
    bool m_mixed = false;
    std::size_t m_widestText = 0; // as texts
    std::size_t m_widestCell = 0; // as the cells show them
};

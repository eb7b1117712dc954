/*
 * Builds report XML by appending to a string the caller owns. An element takes its attributes from
 * a column list derived from its report type's dictionary, looks each key up in the value map and
 * passes the non-empty values to the attribute writer. That writer escapes a value itself unless a
 * sink is installed on the current thread, which then does the writing. An element left open needs
 * a matching closing tag from the caller.
 */
#include "dose/DoseXml.h"

#include "dose/DoseDictionary.h"

#include <array>
#include <vector>

namespace {

struct XmlColumn {
    AttributeKey key;
    std::string label;
};

// The attributes an element may carry, in table order: the first entry of
// each key (a key lookup finds no other), and only entries with a label.
std::vector<XmlColumn> xmlColumnsOf(SrType type) {
    std::vector<XmlColumn> columns;
    const auto dictionary = DictionaryOf(type);
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const DoseAttribute& entry = dictionary[i];
        // The first entry claims its key even when its label is empty: with entries A (no label),
        // A (labelled) and B (labelled), only B becomes a column.
        bool repeated = false;
        for (std::size_t j = 0; j < i && !repeated; ++j)
            repeated = dictionary[j].GetKey() == entry.GetKey();
        if (!repeated && entry.GetLabel()[0] != '\0')
            columns.push_back({entry.GetKey(), entry.GetXmlLabel()});
    }
    return columns;
}

const std::vector<XmlColumn>& xmlColumns(SrType type) {
    // All three lists are built together on the first call and kept until the program ends, so the
    // returned references stay valid. Their order must match the indices in the switch below.
    static const std::array<std::vector<XmlColumn>, 3> kColumns = {
        xmlColumnsOf(SrType::Ct), xmlColumnsOf(SrType::ProjectionXray), xmlColumnsOf(SrType::Mammography)};
    static const std::vector<XmlColumn> kNone;
    switch (type) {
    case SrType::Ct:
        return kColumns[0];
    case SrType::ProjectionXray:
        return kColumns[1];
    case SrType::Mammography:
        return kColumns[2];
    case SrType::None:
        break;
    }
    return kNone;
}

// Null means plain escaping; each thread has its own pointer.
thread_local XmlValueSink* t_valueSink = nullptr;

} // namespace

// Only the address is kept, so the sink must outlive this object. Remembering the previous sink
// lets scopes nest, provided they end in reverse order on the same thread.
ScopedXmlValueSink::ScopedXmlValueSink(XmlValueSink& sink) : m_previous(t_valueSink) {
    t_valueSink = &sink;
}

ScopedXmlValueSink::~ScopedXmlValueSink() {
    t_valueSink = m_previous;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
    // One pass gives the same text as replacing "&" first and the others after.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        // A parser turns these into blanks in attribute values unless they
        // are written as references.
        case '\t':
            entity = "&#9;";
            break;
        case '\n':
            entity = "&#10;";
            break;
        case '\r':
            entity = "&#13;";
            break;
        default:
            continue;
        }
        // Copies the ordinary characters since the last entity in one piece. For "a<b" this
        // appends "a" at i = 1, then the entity, and the tail "b" follows after the loop.
        out.append(text.substr(plain, i - plain));
        out.append(entity);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

void AppendXmlAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    if (t_valueSink)
        t_valueSink->AppendValue(out, value);
    else
        AppendXmlEscaped(out, value);
    out += '"';
}

bool AppendXmlElement(std::string& out, const char* name, const ValueMap& values, bool leaveOpen,
                      SrType type) {
    // A map that has values but none under a dictionary key still gives an element, just without
    // attributes. On false no tag was opened, so the caller must not write a closing one.
    if (values.IsEmpty())
        return false;
    out += '<';
    out += name;
    for (const XmlColumn& column : xmlColumns(type)) {
        const std::string_view value = values.Get(column.key);
        if (!value.empty())
            AppendXmlAttribute(out, column.label, value);
    }
    out += leaveOpen ? ">" : "/>";
    return true;
}

void AppendXmlClosingTag(std::string& out, const char* name) {
    out += "</";
    out += name;
    out += '>';
}

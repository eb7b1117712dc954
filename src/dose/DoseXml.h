// Pieces of the dose-report file that every report variant writes: escaped
// attribute values and report elements whose attributes follow their report
// type's dictionary in table order, so that the same reports give the same bytes.
#pragma once

#include "dose/SrType.h"
#include "dose/ValueMap.h"

#include <string>
#include <string_view>

inline constexpr const char* kXmlDoseInfo = "DoseInfo";
inline constexpr const char* kXmlObserverContext = "Observer_Context";
inline constexpr const char* kXmlAccumulated = "CT_Accumulated_Dose_Data";
inline constexpr const char* kXmlAcquisition = "CT_Acquisition";
inline constexpr const char* kXmlSourceParameters = "CT_Xray_Source_Parameters";
// DoseInfo attribute of a report that lost rows to de-duplication ("Y"); no
// dictionary label can take this name.
inline constexpr const char* kXmlRowsRemovedAsRepeats = "Velora_Rows_Removed_As_Repeats";

// "&", the double quote, ">", "<" and the apostrophe become entities; tab,
// line feed and carriage return character references.
void AppendXmlEscaped(std::string& out, std::string_view text);
// How the dose-report writer puts a value into its file (in the file's
// encoding, escaped). While a ScopedXmlValueSink is alive, every attribute
// value written on its thread goes through its sink instead of being
// escaped as it is.
class XmlValueSink {
public:
    virtual ~XmlValueSink() = default;
    virtual void AppendValue(std::string& out, std::string_view value) = 0;
};

class ScopedXmlValueSink {
public:
    explicit ScopedXmlValueSink(XmlValueSink& sink);
    ~ScopedXmlValueSink();
    ScopedXmlValueSink(const ScopedXmlValueSink&) = delete;
    ScopedXmlValueSink& operator=(const ScopedXmlValueSink&) = delete;

private:
    XmlValueSink* m_previous;
};

// " name=\"value\"" with the value escaped (or given to the thread's sink).
void AppendXmlAttribute(std::string& out, std::string_view name, std::string_view value);
// "<name" with one attribute per non-empty value whose key is in the type's
// dictionary, then ">" when leaveOpen, else "/>". Nothing at all for an empty
// map; returns whether the element was written.
bool AppendXmlElement(std::string& out, const char* name, const ValueMap& values, bool leaveOpen,
                      SrType type);
void AppendXmlClosingTag(std::string& out, const char* name);

// Reads the structured report of one data set and hands every content item
// that matches the report's dictionary to the report, in document order.
#pragma once

#include "dose/AttributeList.h"

#include <string>
#include <string_view>
#include <vector>

class DcmItem;
class DoseReport;
class SrContentItems;

class DoseSrReader {
public:
    // attributes: a copy of the report's known attributes.
    explicit DoseSrReader(const DoseReport& report);

    // Reads the document, checks its SOP class, walks the content tree
    // calling StoreValue for each matched item, then FinishDocument.
    // source names the data set in log lines; reason receives why it failed.
    bool Walk(DcmItem& dataset, DoseReport& report, std::string_view source = {},
              std::string* reason = nullptr);

    // The content items of a data set and its SOP Class UID: read straight
    // from its content sequences when every item is well formed, else (and
    // always without direct) through DCMTK's tolerant reader; problems tells
    // whether that reader had to repair or skip content. False, with the
    // reason, when DCMTK cannot read the document.
    static bool ReadContent(DcmItem& dataset, SrContentItems& items, std::string& sopClassUid, bool& problems,
                            std::string* reason = nullptr, bool direct = true);
    // How log lines name a data set: the source given, else its SOP Instance UID.
    static std::string DescribeSource(DcmItem& dataset, std::string_view source);
    // The value text of a NUM item: exponent forms (lower-case e) rewritten
    // in fixed notation, then a blank and the unit's code meaning unless it
    // is empty or "no units".
    static std::string NumericText(std::string_view number, std::string_view unit);
    // A number in e-notation in fixed notation with the fewest decimals, at
    // least six, that read back to the same double; unchanged when it is
    // not a finite number.
    static std::string FixedNotation(const std::string& number);

private:
    // The entry for an item found by its code: one tied to the item's parent
    // is preferred to the first entry of the code that holds anywhere.
    const DoseAttribute* PreferBound(const DoseAttribute* entry, std::string_view parentMeaning) const;

    AttributeList m_attributes;
    // Entries with a container whose code an earlier entry without one has.
    std::vector<const DoseAttribute*> m_boundAlternatives;
};

// Reads the structured report of one data set and hands every content item
// that matches the report's dictionary to the report, in document order.
#pragma once

#include "dose/AttributeList.h"
#include "dose/DoseContainer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DcmItem;
class DoseReport;
class EncodedSrDocument;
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

    // The same for a document read from its encoded bytes, whose items are
    // all well formed (EncodedSrDocument::Scan passed).
    bool Walk(EncodedSrDocument& document, DoseReport& report, std::string_view source = {},
              std::string* reason = nullptr);

    // Captures the toolkit's log and turns off its per-character check of
    // string values (it changes no value and costs a fifth of the read), once.
    static void PrepareToolkit();

    // Whether documents of the class may be read without the toolkit's
    // document tree when every item is well formed.
    static bool IsDirectlyReadable(std::string_view sopClass);

    // The dictionary entry an item's value belongs to; parentMeaning is how
    // the item's parent names itself (ParentMeaning), null for the root.
    const DoseAttribute* Match(std::string_view codeValue, std::string_view codingScheme,
                               std::string_view meaning, const std::string* parentMeaning) const;
    // What an item is to the entries tied to a container: its meaning, except
    // for a Target Region, which qualifies its laterality as an Anatomical
    // structure does.
    static std::string_view ParentMeaning(std::string_view codeValue, std::string_view codingScheme,
                                          std::string_view meaning);
    // The template container an item delimits, if any.
    static bool BoundaryOf(bool container, std::string_view codeValue, std::string_view codingScheme,
                           DoseContainer& boundary);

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
    // False, with the reason logged, for a SOP class the reader does not take.
    static bool CheckClass(const std::string& sopClass, bool doseReportRoot, std::string* reason);

    // The entry for an item found by its code: one tied to the item's parent
    // is preferred to the first entry of the code that holds anywhere.
    const DoseAttribute* PreferBound(const DoseAttribute* entry, std::string_view parentMeaning) const;

    AttributeList m_attributes;
    // Entries with a container whose code an earlier entry without one has.
    std::vector<const DoseAttribute*> m_boundAlternatives;
};

// The dose walk over a document's items given one at a time in document
// order (pre-order): the report receives each value as its item comes.
class DoseItemWalk {
public:
    DoseItemWalk(const DoseSrReader& reader, DoseReport& report, DoseContainerSet present);
    // level: 1 for the root.
    void Add(std::uint32_t level, bool container, std::string_view codeValue, std::string_view codingScheme,
             std::string_view meaning, std::string_view value);
    // Ends the containers still open and the document.
    void Finish();

private:
    const DoseSrReader& m_reader;
    DoseReport& m_report;
    // By level - 1: how the last item of that level names itself to its children.
    std::vector<std::string> m_parentMeanings;
    // The boundary containers still open, with the level of each.
    std::vector<std::pair<std::size_t, DoseContainer>> m_open;
};

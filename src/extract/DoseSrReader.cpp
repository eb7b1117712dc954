#include "extract/DoseSrReader.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "model/DoseReport.h"
#include "shell/Log.h"
#include "shell/ToolkitLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmsr/dsrcodtn.h>
#include <dcmtk/dcmsr/dsrdattn.h>
#include <dcmtk/dcmsr/dsrdtitn.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/dcmsr/dsrdncsr.h>
#include <dcmtk/dcmsr/dsrnumtn.h>
#include <dcmtk/dcmsr/dsrpnmtn.h>
#include <dcmtk/dcmsr/dsrtextn.h>
#include <dcmtk/dcmsr/dsrtimtn.h>
#include <dcmtk/dcmsr/dsruidtn.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr const char* kXRayRadiationDoseSrClass = "1.2.840.10008.5.1.4.1.1.88.67";

// Older scanners store the dose template in the general SR classes; such a
// document is a dose report when its root says so (113701, DCM).
struct GeneralSrClass {
    const char* uid;
    const char* name;
};
constexpr GeneralSrClass kGeneralSrClasses[] = {
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive SR Storage"},
};

const char* generalSrClassName(const OFString& sopClass) {
    for (const GeneralSrClass& general : kGeneralSrClasses)
        if (sopClass == general.uid)
            return general.name;
    return nullptr;
}

bool hasDoseReportRoot(DSRDocumentTree& tree) {
    DSRDocumentTreeNodeCursor cursor;
    if (!tree.getCursorToRootNode(cursor) || !cursor.isValid() || !cursor.getNode())
        return false;
    const DSRCodedEntryValue& title = cursor.getNode()->getConceptName();
    return title.getCodeValue() == "113701" && title.getCodingSchemeDesignator() == "DCM";
}

// Later revisions of the dose templates qualify Target Region (123014,
// DCM) with the laterality that earlier ones put on Anatomical structure:
// under either parent it is the laterality of the event.
constexpr const char* kAnatomicalStructure = "Anatomical structure";

std::string_view parentMeaningOf(const DSRDocumentTreeNode& parent) {
    const DSRCodedEntryValue& name = parent.getConceptName();
    if (name.getCodeValue() == "123014" && name.getCodingSchemeDesignator() == "DCM")
        return kAnatomicalStructure;
    return name.getCodeMeaning().c_str();
}

// Real modalities send documents with missing concept codes, invalid values
// and unknown relationships; strict reading would lose a third of them, so
// the valid content of such a document is kept.
const size_t kTolerantReadFlags =
    DSRTypes::RF_acceptUnknownRelationshipType | DSRTypes::RF_acceptInvalidContentItemValue |
    DSRTypes::RF_ignoreRelationshipConstraints | DSRTypes::RF_ignoreContentItemErrors |
    DSRTypes::RF_skipInvalidContentItems;

void prepareToolkit() {
    static std::once_flag once;
    std::call_once(once, [] {
        installToolkitLogCapture();
        // Checking the characters of every string value changes no value and
        // costs about a fifth of the read time.
        dcmEnableVRCheckerForStringValues.set(OFFalse);
    });
}

// Date, time and person name values are taken as encoded, not converted.
template <typename Node> std::string stringOf(DSRDocumentTreeNode& node) {
    return static_cast<Node&>(node).getValue().c_str();
}

// The text of an item by value type; empty for types that carry no value.
std::string valueText(DSRDocumentTreeNode& node) {
    switch (node.getValueType()) {
    case DSRTypes::VT_Text:
        return stringOf<DSRTextTreeNode>(node);
    case DSRTypes::VT_DateTime:
        return stringOf<DSRDateTimeTreeNode>(node);
    case DSRTypes::VT_Date:
        return stringOf<DSRDateTreeNode>(node);
    case DSRTypes::VT_Time:
        return stringOf<DSRTimeTreeNode>(node);
    case DSRTypes::VT_UIDRef:
        return stringOf<DSRUIDRefTreeNode>(node);
    case DSRTypes::VT_PName:
        return stringOf<DSRPNameTreeNode>(node);
    case DSRTypes::VT_Code:
        return static_cast<DSRCodeTreeNode&>(node).getCodeMeaning().c_str();
    case DSRTypes::VT_Num: {
        const auto& num = static_cast<DSRNumTreeNode&>(node);
        return DoseSrReader::NumericText(num.getNumericValue().c_str(),
                                         num.getMeasurementUnit().getCodeMeaning().c_str());
    }
    default:
        return {};
    }
}

// The containers of the dose templates that delimit rows, parts and
// accumulated records, by concept code: vendors spell the meanings
// differently ("CT X-ray Source Parameters", "CT X-Ray Source Parameters").
std::optional<DoseContainer> boundaryOf(const DSRDocumentTreeNode& node) {
    if (node.getValueType() != DSRTypes::VT_Container)
        return std::nullopt;
    const DSRCodedEntryValue& name = node.getConceptName();
    if (name.getCodingSchemeDesignator() != "DCM")
        return std::nullopt;
    struct Boundary {
        const char* code;
        DoseContainer container;
    };
    static const Boundary kBoundaries[] = {
        {"113819", DoseContainer::Event},       // CT Acquisition (TID 10013)
        {"113706", DoseContainer::Event},       // Irradiation Event X-Ray Data (TID 10003)
        {"113831", DoseContainer::EventPart},   // CT X-Ray Source Parameters
        {"113771", DoseContainer::EventPart},   // X-Ray Filters (TID 10007)
        {"113811", DoseContainer::Accumulated}, // CT Accumulated Dose Data (TID 10012)
        {"113702", DoseContainer::Accumulated}, // Accumulated X-Ray Dose Data (TID 10002)
    };
    const OFString& code = name.getCodeValue();
    for (const Boundary& boundary : kBoundaries)
        if (code == boundary.code)
            return boundary.container;
    return std::nullopt;
}

DoseContainerSet containersOf(DSRDocumentTree& tree) {
    DoseContainerSet present;
    DSRDocumentTreeNodeCursor cursor;
    if (!tree.getCursorToRootNode(cursor) || !cursor.isValid())
        return present;
    do {
        const DSRDocumentTreeNode* node = cursor.getNode();
        if (!node)
            break;
        if (const auto container = boundaryOf(*node)) {
            if (*container == DoseContainer::Accumulated)
                present.accumulated = true;
            else
                present.events = true;
            if (present.accumulated && present.events)
                break;
        }
    } while (cursor.iterate(OFTrue));
    return present;
}

} // namespace

DoseSrReader::DoseSrReader(const DoseReport& report) {
    m_attributes.AssignDictionary(report.KnownType());
    const auto& entries = m_attributes.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DoseAttribute* bound = entries[i];
        if (bound->container[0] == '\0' || bound->codeValue[0] == '\0')
            continue;
        for (std::size_t j = 0; j < i; ++j) {
            const DoseAttribute* unbound = entries[j];
            if (unbound->container[0] == '\0' &&
                equalsIgnoringAsciiCase(unbound->codeValue, bound->codeValue) &&
                equalsIgnoringAsciiCase(unbound->codingScheme, bound->codingScheme)) {
                m_boundAlternatives.push_back(bound);
                break;
            }
        }
    }
}

const DoseAttribute* DoseSrReader::PreferBound(const DoseAttribute* entry,
                                               std::string_view parentMeaning) const {
    for (const DoseAttribute* bound : m_boundAlternatives)
        if (equalsIgnoringAsciiCase(bound->codeValue, entry->codeValue) &&
            equalsIgnoringAsciiCase(bound->codingScheme, entry->codingScheme) &&
            equalsIgnoringAsciiCase(bound->container, parentMeaning))
            return bound;
    return entry;
}

std::string DoseSrReader::DescribeSource(DcmItem& dataset, std::string_view source) {
    if (!source.empty())
        return std::string(source);
    const char* uid = nullptr;
    if (dataset.findAndGetString(DCM_SOPInstanceUID, uid, OFFalse).good() && uid)
        return std::string("SOP instance ") + uid;
    return "data set";
}

std::string DoseSrReader::NumericText(std::string_view number, std::string_view unit) {
    // A measurement without a number has no value, whatever its unit says.
    if (number.empty())
        return {};
    std::string text(number);
    if (text.find('e') != std::string::npos)
        text = FixedNotation(text);
    // The unit is part of the value, whatever its spelling: "475.04 mGy.cm".
    if (!unit.empty() && unit != "no units") {
        text += ' ';
        text += unit;
    }
    return text;
}

std::string DoseSrReader::FixedNotation(const std::string& number) {
    // from_chars and to_chars, unlike strtod and printf, ignore the locale
    // the window sets.
    std::string_view text = trimRight(number);
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // Not a number as a whole, or beyond a double: rewriting would lose it.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !std::isfinite(value))
        return number;
    // The shortest fixed form that reads back to the same double, with at
    // least six decimals: a dose-area product of 4e-07 Gy.m2 keeps its digit.
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc())
        return number;
    std::string shortest(buffer, written.ptr);
    const std::size_t point = shortest.find('.');
    const std::size_t decimals = point == std::string::npos ? 0 : shortest.size() - point - 1;
    if (decimals >= 6)
        return shortest;
    for (int precision = 6;; ++precision) {
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
        if (written.ec != std::errc())
            return shortest;
        double back = 0;
        std::from_chars(buffer, written.ptr, back);
        if (back == value)
            return std::string(buffer, written.ptr);
    }
}

bool DoseSrReader::Walk(DcmItem& dataset, DoseReport& report, std::string_view source, std::string* reason) {
    prepareToolkit();
    DSRDocument document;
    const unsigned problemsBefore = toolkitSrContentProblemCount();
    const OFCondition status = document.read(dataset, kTolerantReadFlags);
    if (status.bad()) {
        if (reason)
            *reason = std::string("not a readable structured report: ") + status.text();
        return false;
    }
    OFString sopClass;
    document.getSOPClassUID(sopClass);
    if (sopClass != kXRayRadiationDoseSrClass) {
        const char* general = generalSrClassName(sopClass);
        if (!general || !hasDoseReportRoot(document.getTree())) {
            writeLog(1, "This kind of SR not supported: %s\n", sopClass.c_str());
            if (reason)
                *reason = std::string("This kind of SR not supported: ") + sopClass.c_str();
            return false;
        }
        writeLog(2, "dose report in %s\n", general);
    }
    if (toolkitSrContentProblemCount() != problemsBefore)
        writeLog(1, "SR document has errors, its valid content is kept: %s\n",
                 DescribeSource(dataset, source).c_str());

    report.FollowContainers(containersOf(document.getTree()));
    // The boundary containers still open, with the depth of each.
    std::vector<std::pair<std::size_t, DoseContainer>> open;
    DSRDocumentTreeNodeCursor cursor;
    if (document.getTree().getCursorToRootNode(cursor) && cursor.isValid()) {
        do {
            DSRDocumentTreeNode* node = cursor.getNode();
            if (!node)
                break;
            // Pre-order: a node at the depth of an open container or above
            // comes after that container's last descendant.
            const std::size_t level = cursor.getLevel();
            while (!open.empty() && open.back().first >= level) {
                report.EndContainer(open.back().second);
                open.pop_back();
            }
            // Containers are matched but never yield a value.
            if (node->getValueType() == DSRTypes::VT_Container) {
                if (const auto container = boundaryOf(*node)) {
                    open.emplace_back(level, *container);
                    report.BeginContainer(*container);
                }
                continue;
            }
            std::string value = valueText(*node);
            if (value.empty())
                continue;
            const DSRCodedEntryValue& conceptName = node->getConceptName();
            const OFString& codeValue = conceptName.getCodeValue();
            const OFString& codingScheme = conceptName.getCodingSchemeDesignator();
            const OFString& meaning = conceptName.getCodeMeaning();

            const DoseAttribute* entry = nullptr;
            if (IsProcedureContextCode(codeValue.c_str(), codingScheme.c_str())) {
                entry = m_attributes.FindByName(meaning.c_str(), AnyKind, {});
            } else {
                // An item without a concept code would otherwise match the
                // first entry without one (a Dataset attribute).
                if (!codeValue.empty())
                    entry = m_attributes.FindByCode(codeValue.c_str(), codingScheme.c_str(), AnyKind);
                if (!entry)
                    entry = m_attributes.FindByName(meaning.c_str(), AnyKind, {});
            }
            if (entry && entry->container[0] != '\0') {
                if (const DSRDocumentTreeNode* parent = cursor.getParentNode())
                    entry = m_attributes.FindByName(meaning.c_str(), AnyKind, parentMeaningOf(*parent));
            } else if (entry && !m_boundAlternatives.empty()) {
                // The laterality of an event's breast is no accumulated laterality.
                if (const DSRDocumentTreeNode* parent = cursor.getParentNode())
                    entry = PreferBound(entry, parentMeaningOf(*parent));
            }
            if (entry)
                report.StoreValue(entry, trimRight(value));
        } while (cursor.iterate(OFTrue));
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        report.EndContainer(it->second);
    report.FinishDocument();
    return true;
}

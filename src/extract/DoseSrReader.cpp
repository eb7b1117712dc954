#include "extract/DoseSrReader.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "extract/EncodedSrDocument.h"
#include "extract/SrContentItems.h"
#include "extract/SrItemRules.h"
#include "model/DoseReport.h"
#include "shell/Log.h"
#include "shell/ToolkitLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmsr/dsrdoc.h>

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

const char* generalSrClassName(std::string_view sopClass) {
    for (const GeneralSrClass& general : kGeneralSrClasses)
        if (sopClass == general.uid)
            return general.name;
    return nullptr;
}

bool hasDoseReportRoot(const SrContentItems& items) {
    return !items.IsEmpty() && items.Text(items[0].codeValue) == "113701" &&
           items.Text(items[0].codingScheme) == "DCM";
}

// Later revisions of the dose templates qualify Target Region (123014,
// DCM) with the laterality that earlier ones put on Anatomical structure:
// under either parent it is the laterality of the event.
constexpr const char* kAnatomicalStructure = "Anatomical structure";

// Real modalities send documents with missing concept codes, invalid values
// and unknown relationships; strict reading would lose a third of them, so
// the valid content of such a document is kept.
const size_t kTolerantReadFlags = DSRTypes::RF_acceptUnknownRelationshipType |
                                  DSRTypes::RF_acceptInvalidContentItemValue |
                                  DSRTypes::RF_ignoreRelationshipConstraints |
                                  DSRTypes::RF_ignoreContentItemErrors | DSRTypes::RF_skipInvalidContentItems;

} // namespace

void DoseSrReader::PrepareToolkit() {
    static std::once_flag once;
    std::call_once(once, [] {
        installToolkitLogCapture();
        // Checking the characters of every string value changes no value and
        // costs about a fifth of the read time.
        dcmEnableVRCheckerForStringValues.set(OFFalse);
        LearnSrVrLengthLimits();
    });
}

namespace {

DoseContainerSet containersOf(const SrContentItems& items) {
    DoseContainerSet present;
    for (std::size_t i = 0; i < items.Size(); ++i) {
        const SrContentItems::Item& item = items[i];
        DoseContainer container{};
        if (DoseSrReader::BoundaryOf(item.container, items.Text(item.codeValue),
                                     items.Text(item.codingScheme), container)) {
            if (container == DoseContainer::Accumulated)
                present.accumulated = true;
            else
                present.events = true;
            if (present.accumulated && present.events)
                break;
        }
    }
    return present;
}

} // namespace

// The classes whose documents may be read straight from their content
// sequences; others go through DCMTK's reader, which refuses them.
bool DoseSrReader::IsDirectlyReadable(std::string_view sopClass) {
    return sopClass == kXRayRadiationDoseSrClass || generalSrClassName(sopClass) != nullptr;
}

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

bool DoseSrReader::ReadContent(DcmItem& dataset, SrContentItems& items, std::string& sopClassUid,
                               bool& problems, std::string* reason, bool direct) {
    PrepareToolkit();
    problems = false;
    OFString sopClass;
    dataset.findAndGetOFString(DCM_SOPClassUID, sopClass);
    sopClassUid = sopClass.c_str();
    // Most documents need none of the toolkit's repairs: their items are read
    // as they are, without building its document tree.
    if (direct && IsDirectlyReadable(sopClass.c_str()) && items.ReadDataSet(dataset))
        return true;
    items.Clear();
    DSRDocument document;
    const unsigned problemsBefore = toolkitSrContentProblemCount();
    const OFCondition status = document.read(dataset, kTolerantReadFlags);
    if (status.bad()) {
        items.Clear();
        if (reason)
            *reason = std::string("not a readable structured report: ") + status.text();
        return false;
    }
    document.getSOPClassUID(sopClass);
    sopClassUid = sopClass.c_str();
    problems = toolkitSrContentProblemCount() != problemsBefore;
    items.ReadDocumentTree(document.getTree());
    return true;
}

bool DoseSrReader::CheckClass(const std::string& sopClass, bool doseReportRoot, std::string* reason) {
    if (sopClass == kXRayRadiationDoseSrClass)
        return true;
    const char* general = generalSrClassName(sopClass);
    if (!general || !doseReportRoot) {
        writeLog(1, "This kind of SR not supported: %s\n", sopClass.c_str());
        if (reason)
            *reason = std::string("This kind of SR not supported: ") + sopClass;
        return false;
    }
    writeLog(2, "dose report in %s\n", general);
    return true;
}

bool DoseSrReader::Walk(DcmItem& dataset, DoseReport& report, std::string_view source, std::string* reason) {
    SrContentItems items;
    std::string sopClass;
    bool problems = false;
    if (!ReadContent(dataset, items, sopClass, problems, reason))
        return false;
    if (!CheckClass(sopClass, hasDoseReportRoot(items), reason))
        return false;
    if (problems)
        writeLog(1, "SR document has errors, its valid content is kept: %s\n",
                 DescribeSource(dataset, source).c_str());

    DoseItemWalk walk(*this, report, containersOf(items));
    for (std::size_t i = 0; i < items.Size(); ++i) {
        const SrContentItems::Item& item = items[i];
        walk.Add(item.level, item.container, items.Text(item.codeValue), items.Text(item.codingScheme),
                 items.Text(item.meaning), items.Value(item));
    }
    walk.Finish();
    return true;
}

bool DoseSrReader::Walk(EncodedSrDocument& document, DoseReport& report, std::string_view source,
                        std::string* reason) {
    PrepareToolkit();
    if (!CheckClass(document.SopClassUid(), document.HasDoseReportRoot(), reason))
        return false;
    DoseItemWalk walk(*this, report, document.Containers());
    const bool read = document.ReadItems([&walk](const EncodedSrDocument::ItemText& item) {
        walk.Add(item.level, item.container, item.codeValue, item.codingScheme, item.meaning, item.value);
    });
    if (!read) {
        if (reason)
            *reason = "the file changed while it was read: " + std::string(source);
        return false;
    }
    walk.Finish();
    return true;
}

std::string_view DoseSrReader::ParentMeaning(std::string_view codeValue, std::string_view codingScheme,
                                             std::string_view meaning) {
    if (codeValue == "123014" && codingScheme == "DCM")
        return kAnatomicalStructure;
    return meaning;
}

bool DoseSrReader::BoundaryOf(bool container, std::string_view codeValue, std::string_view codingScheme,
                              DoseContainer& boundary) {
    // The containers of the dose templates that delimit rows, parts and
    // accumulated records, by concept code: vendors spell the meanings
    // differently ("CT X-ray Source Parameters", "CT X-Ray Source Parameters").
    if (!container || codingScheme != "DCM")
        return false;
    struct Boundary {
        std::string_view code;
        DoseContainer container;
    };
    static constexpr Boundary kBoundaries[] = {
        {"113819", DoseContainer::Event},       // CT Acquisition (TID 10013)
        {"113706", DoseContainer::Event},       // Irradiation Event X-Ray Data (TID 10003)
        {"113831", DoseContainer::EventPart},   // CT X-Ray Source Parameters
        {"113771", DoseContainer::EventPart},   // X-Ray Filters (TID 10007)
        {"113811", DoseContainer::Accumulated}, // CT Accumulated Dose Data (TID 10012)
        {"113702", DoseContainer::Accumulated}, // Accumulated X-Ray Dose Data (TID 10002)
    };
    for (const Boundary& known : kBoundaries)
        if (codeValue == known.code) {
            boundary = known.container;
            return true;
        }
    return false;
}

const DoseAttribute* DoseSrReader::Match(std::string_view codeValue, std::string_view codingScheme,
                                         std::string_view meaning, const std::string* parentMeaning) const {
    const DoseAttribute* entry = nullptr;
    if (IsProcedureContextCode(codeValue, codingScheme)) {
        entry = m_attributes.FindByName(meaning, AnyKind, {});
    } else {
        // An item without a concept code would otherwise match the first
        // entry without one (a Dataset attribute).
        if (!codeValue.empty())
            entry = m_attributes.FindByCode(codeValue, codingScheme, AnyKind);
        if (!entry)
            entry = m_attributes.FindByName(meaning, AnyKind, {});
    }
    if (entry && entry->container[0] != '\0') {
        if (parentMeaning)
            entry = m_attributes.FindByName(meaning, AnyKind, *parentMeaning);
    } else if (entry && !m_boundAlternatives.empty()) {
        // The laterality of an event's breast is no accumulated laterality.
        if (parentMeaning)
            entry = PreferBound(entry, *parentMeaning);
    }
    return entry;
}

DoseItemWalk::DoseItemWalk(const DoseSrReader& reader, DoseReport& report, DoseContainerSet present)
    : m_reader(reader), m_report(report) {
    m_report.FollowContainers(present);
}

void DoseItemWalk::Add(std::uint32_t level, bool container, std::string_view codeValue,
                       std::string_view codingScheme, std::string_view meaning, std::string_view value) {
    if (level == 0)
        return;
    // Pre-order: an item at the level of an open container or above comes
    // after that container's last descendant.
    while (!m_open.empty() && m_open.back().first >= level) {
        m_report.EndContainer(m_open.back().second);
        m_open.pop_back();
    }
    const std::string* parent =
        level >= 2 && m_parentMeanings.size() >= level - 1 ? &m_parentMeanings[level - 2] : nullptr;
    // Containers are matched but never yield a value.
    if (container) {
        DoseContainer boundary{};
        if (DoseSrReader::BoundaryOf(container, codeValue, codingScheme, boundary)) {
            m_open.emplace_back(level, boundary);
            m_report.BeginContainer(boundary);
        }
    } else if (!value.empty()) {
        if (const DoseAttribute* entry = m_reader.Match(codeValue, codingScheme, meaning, parent))
            m_report.StoreValue(entry, trimRight(value));
    }
    if (m_parentMeanings.size() < level)
        m_parentMeanings.resize(level);
    m_parentMeanings[level - 1].assign(DoseSrReader::ParentMeaning(codeValue, codingScheme, meaning));
}

void DoseItemWalk::Finish() {
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
        m_report.EndContainer(it->second);
    m_open.clear();
    m_report.FinishDocument();
}

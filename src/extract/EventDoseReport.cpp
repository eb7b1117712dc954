/*
 * Fills a report's rows of irradiation events from a data set. The base class reads first, then
 * DoseSrReader walks the content with this report as its target, and container and row calls are
 * passed on to m_rows. Two closing steps then work on the stored values, and their order matters:
 * the header can only stand in for device names once the walk has shown which are missing, and the
 * UTF-8 check comes last so that it covers those names too.
 */
#include "extract/EventDoseReport.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"
#include "dose/DoseDictionary.h"
#include "dose/MislabelledUtf8.h"
#include "dose/RepeatedValues.h"
#include "extract/DoseSrReader.h"
#include "shell/Log.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace {

// Hologic and Giotto name the device in the header only.
struct HeaderIdentity {
    const char* attributeName;
    DcmTagKey tag;
    const char* headerName;
};
const HeaderIdentity kHeaderIdentities[] = {
    {"Device Observer Model Name", DCM_ManufacturerModelName, "Manufacturer's Model Name (0008,1090)"},
    {"Device Observer Serial Number", DCM_DeviceSerialNumber, "Device Serial Number (0018,1000)"},
    {"Device Observer Name", DCM_StationName, "Station Name (0008,1010)"},
};

} // namespace

bool EventDoseReport::ReadDataset(DcmItem* dataset, std::string_view source, std::string* reason) {
    if (!DoseReport::ReadDataset(dataset, source, reason))
        return false;
    // A refusal here skips both closing steps, and nothing stored up to then is taken back in this
    // method.
    if (!DoseSrReader(*this).Walk(*dataset, *this, source, reason))
        return false;
    TakeIdentityFromHeader(*dataset, source);
    DecodeMislabelledUtf8(*dataset, source);
    return true;
}

void EventDoseReport::TakeIdentityFromHeader(DcmItem& dataset, std::string_view source) {
    for (const HeaderIdentity& identity : kHeaderIdentities) {
        const DoseAttribute* attribute = FindAttributeByName(identity.attributeName, AnyKind);
        // Observer values found by the walk win over the header.
        if (!attribute || m_observerValues.Contains(attribute->GetKey()))
            continue;
        const char* value = nullptr;
        // OFFalse keeps the search at the top level, so the same tag inside a nested sequence is
        // not taken for the device. An element without a value can succeed and still give null,
        // hence the second test.
        if (dataset.findAndGetString(identity.tag, value, OFFalse).bad() || !value)
            continue;
        const std::string_view text = trim(value);
        if (text.empty() || !StoreValue(attribute, text))
            continue;
        writeLog(2, "%s taken from %s of the data set header: %s\n", attribute->GetLabel(),
                 identity.headerName, DoseSrReader::DescribeSource(dataset, source).c_str());
    }
}

void EventDoseReport::DecodeMislabelledUtf8(DcmItem& dataset, std::string_view source) {
    if (!MayHoldMislabelledUtf8(m_characterSet))
        return;
    bool found = false;
    // One multi-byte text in any map is enough to convert the whole report.
    ForEachValueMap([&found](ValueMap& map) {
        map.ForEach(
            [&found](AttributeKey, std::string_view text) { found = found || HoldsMultiByteUtf8(text); });
    });
    if (!found)
        return;
    // The report becomes a UTF-8 report: its other texts are converted from
    // what the data set declares (ISO 8859-1; also for no declared set, as
    // the texts of such reports have always been shown).
    ForEachValueMap([](ValueMap& map) {
        bool foreign = false;
        map.ForEach(
            [&foreign](AttributeKey, std::string_view text) { foreign = foreign || !IsValidUtf8(text); });
        if (!foreign)
            return;
        // Built aside and swapped in afterwards, so the map is not changed while ForEach walks it.
        ValueMap converted;
        map.ForEach([&converted](AttributeKey key, std::string_view text) {
            std::string utf8;
            // The choice is made text by text: a lone byte E9 is not valid UTF-8 and becomes C3
            // A9, while a text already holding C3 A9 is kept, as converting it again would give C3
            // 83 C2 A9. A text that fails to convert keeps its bytes.
            if (!IsValidUtf8(text) && ConvertText(text, "ISO-8859-1", "UTF-8", utf8))
                converted.Set(key, utf8);
            else
                converted.Set(key, text);
        });
        map = std::move(converted);
    });
    // Copied before m_characterSet is overwritten below, so the log names the declared set.
    const std::string declared = m_characterSet.empty() ? "no character set" : m_characterSet;
    writeLog(2, "UTF-8 text in a data set that declares %s, read as UTF-8: %s\n", declared.c_str(),
             DoseSrReader::DescribeSource(dataset, source).c_str());
    m_characterSet = kUtf8CharacterSet;
}

// Maps are handed out by reference, so a visitor may replace one whole, but it must not add or
// remove rows or parts during the loops.
void EventDoseReport::ForEachValueMap(const std::function<void(ValueMap&)>& visit) {
    visit(m_headerValues);
    visit(m_observerValues);
    for (DoseRow& row : m_rows.Rows()) {
        visit(row.values);
        for (ValueMap& part : row.parts)
            visit(part);
    }
    ForEachAccumulatedMap(visit);
}

bool EventDoseReport::RemoveRowByEventUid(std::string_view uid) {
    const DoseAttribute* attribute = FindAttributeByName("Irradiation Event UID", AnyKind);
    return attribute && m_rows.RemoveByValue(attribute->GetKey(), uid);
}

bool EventDoseReport::HasNoRows() const { return m_rows.Rows().empty(); }

// Without event containers m_rows is not told to follow them, and a repeated key has to separate
// the rows.
void EventDoseReport::FollowContainers(DoseContainerSet present) {
    if (present.events)
        m_rows.FollowContainers();
}

void EventDoseReport::BeginContainer(DoseContainer container) {
    if (container == DoseContainer::Event)
        m_rows.BeginEvent();
    else if (container == DoseContainer::EventPart)
        m_rows.BeginPart();
}

void EventDoseReport::EndContainer(DoseContainer container) {
    if (container == DoseContainer::Event)
        m_rows.EndEvent();
    else if (container == DoseContainer::EventPart)
        m_rows.EndPart();
}

// False tells the caller that the value is still unstored and belongs elsewhere.
bool EventDoseReport::StoreRowValue(const DoseAttribute& attribute, std::string_view text) {
    if (attribute.kind == AttributeKind::Event) {
        m_rows.StoreEvent(attribute.GetKey(), text, IsPerPulseAttribute(attribute));
        return true;
    }
    if (attribute.kind == AttributeKind::EventPart) {
        m_rows.StorePart(attribute.GetKey(), text, IsPerPulseAttribute(attribute));
        return true;
    }
    return false;
}

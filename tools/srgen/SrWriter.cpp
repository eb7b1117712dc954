/*
 * Turns an SrNode tree into a dose SR document and saves it as a DICOM file through DCMTK.
 * writeDoseSr has a Builder copy the nodes into the document's tree, lets DCMTK write that
 * document into a dataset, and then edits the dataset directly: incomplete codes get their real
 * parts back and the header attributes are set or removed. Both edits have to follow the write,
 * since they need the finished dataset and may leave it without values DCMTK insists on. The list
 * of incomplete codes collected by the Builder links the two halves. A failure at any stage ends
 * the work with false and a message.
 */
#include "SrWriter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/dcmsr/dsrnumvl.h>

#include <utility>
#include <vector>

namespace {

// DCMTK refuses codes with an empty part, so such codes go in under a marker
// value and are put back (with the empty parts left out) in the written dataset.
constexpr const char* kMarker = "~SRGEN";

// Copies nodes depth first, steering by the cursor of the DCMTK tree: a newly added item becomes
// the current one and is filled before its children are added. The first failure stops the whole
// build.
class Builder {
public:
    explicit Builder(DSRDocumentTree& tree) : m_tree(tree) {}

    bool addRoot(const SrNode& root) {
        if (m_tree.addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container) == 0) {
            return fail("cannot add the root container");
        }
        return fill(root) && addChildren(root);
    }

    const std::vector<SrCode>& markedCodes() const { return m_marked; }
    const std::string& error() const { return m_error; }

private:
    // Expects the cursor on the parent and, if there are children, leaves it on the last of them.
    // The first child goes below the cursor and the later ones after it: for children A, B, C the
    // modes are below, after, after, which keeps their order.
    bool addChildren(const SrNode& parent) {
        bool first = true;
        for (const SrNode& child : parent.children) {
            const auto mode = first ? DSRTypes::AM_belowCurrent : DSRTypes::AM_afterCurrent;
            first = false;
            if (m_tree.addContentItem(relationOf(child.relation), valueTypeOf(child.type), mode) == 0) {
                return fail("DCMTK refuses item \"" + child.conceptName.meaning + "\" below \"" +
                            parent.conceptName.meaning + "\" with this value type and relationship");
            }
            if (!fill(child)) {
                return false;
            }
            if (!child.children.empty()) {
                if (!addChildren(child)) {
                    return false;
                }
                // The recursion left the cursor among the grandchildren. Without this step the
                // next sibling would be attached one level too deep. A childless item never moved
                // the cursor down, so it must not step up.
                m_tree.goUp();
            }
        }
        return true;
    }

    // Acts on whatever item is current, so it has to run right after addContentItem. The OFFalse
    // arguments switch off DCMTK's value checks, which is what lets malformed values through.
    bool fill(const SrNode& node) {
        DSRContentItem& item = m_tree.getCurrentContentItem();
        OFCondition status = item.setConceptName(toDcmtk(node.conceptName), OFFalse);
        if (status.good()) {
            switch (node.type) {
            case SrValueType::Container:
                status = item.setContinuityOfContent(DSRTypes::COC_Separate, OFFalse);
                break;
            case SrValueType::Code:
                status = item.setCodeValue(toDcmtk(node.code), OFFalse);
                break;
            case SrValueType::Num:
                status = item.setNumericValue(
                    DSRNumericMeasurementValue(node.number.c_str(), toDcmtk(node.unit), OFFalse), OFFalse);
                break;
            // Text, UID reference, date, time, date-time and person name all take their value as a
            // plain string.
            default:
                status = item.setStringValue(node.text.c_str(), OFFalse);
                break;
            }
        }
        if (status.bad()) {
            return fail("cannot set item \"" + node.conceptName.meaning + "\": " + status.text());
        }
        return true;
    }

    // Used for concept names, code values and units alike, so any of them may be incomplete.
    DSRCodedEntryValue toDcmtk(const SrCode& code) {
        if (!code.value.empty() && !code.scheme.empty() && !code.meaning.empty()) {
            return DSRCodedEntryValue(code.value.c_str(), code.scheme.c_str(), code.meaning.c_str(),
                                      DSRTypes::CVT_auto, OFFalse);
        }
        // The number is the code's index in m_marked, so it must be taken before the push. With
        // two codes stored already, the third gets "~SRGEN2" and lands at index 2.
        const std::string marker = kMarker + std::to_string(m_marked.size());
        m_marked.push_back(code);
        return DSRCodedEntryValue(marker.c_str(), "99SRGEN", "marker", DSRTypes::CVT_Short, OFFalse);
    }

    // A relation without a case ends as RT_invalid, which the tree refuses, so a new enumerator
    // needs a case here.
    static DSRTypes::E_RelationshipType relationOf(SrRelation relation) {
        switch (relation) {
        case SrRelation::Contains:
            return DSRTypes::RT_contains;
        case SrRelation::HasObsContext:
            return DSRTypes::RT_hasObsContext;
        case SrRelation::HasConceptMod:
            return DSRTypes::RT_hasConceptMod;
        case SrRelation::HasProperties:
            return DSRTypes::RT_hasProperties;
        case SrRelation::InferredFrom:
            return DSRTypes::RT_inferredFrom;
        }
        return DSRTypes::RT_invalid;
    }

    static DSRTypes::E_ValueType valueTypeOf(SrValueType type) {
        switch (type) {
        case SrValueType::Container:
            return DSRTypes::VT_Container;
        case SrValueType::Text:
            return DSRTypes::VT_Text;
        case SrValueType::Code:
            return DSRTypes::VT_Code;
        case SrValueType::Num:
            return DSRTypes::VT_Num;
        case SrValueType::UidRef:
            return DSRTypes::VT_UIDRef;
        case SrValueType::DateTime:
            return DSRTypes::VT_DateTime;
        case SrValueType::Date:
            return DSRTypes::VT_Date;
        case SrValueType::Time:
            return DSRTypes::VT_Time;
        case SrValueType::PName:
            return DSRTypes::VT_PName;
        }
        return DSRTypes::VT_invalid;
    }

    // Returns false so that callers can record the message and give up in one statement.
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // Held by reference: the document that owns the tree must outlive the builder.
    DSRDocumentTree& m_tree;
    // Append only, because the markers already in the tree refer to positions in this list.
    std::vector<SrCode> m_marked;
    std::string m_error;
};

// Inserting replaces an element that is already there, so values written by DCMTK are overridden
// as well as removed.
void putOrRemove(DcmItem& item, const DcmTagKey& tag, const std::string& value) {
    if (value.empty()) {
        item.findAndDeleteElement(tag);
    } else {
        item.putAndInsertString(tag, value.c_str());
    }
}

// Puts the marked codes back, anywhere in the dataset.
void restoreMarkedCodes(DcmItem& item, const std::vector<SrCode>& marked) {
    OFString value;
    // The 6 is the length of kMarker and has to change with it, here and in the substr below.
    if (item.findAndGetOFString(DCM_CodeValue, value).good() && value.compare(0, 6, kMarker) == 0) {
        // "~SRGEN2" leaves "2", the position in the marked list. An index beyond the list leaves
        // the item as it is.
        const size_t index = std::stoul(value.substr(6).c_str());
        if (index < marked.size()) {
            const SrCode& code = marked[index];
            putOrRemove(item, DCM_CodeValue, code.value);
            putOrRemove(item, DCM_CodingSchemeDesignator, code.scheme);
            putOrRemove(item, DCM_CodeMeaning, code.meaning);
        }
    }
    // Codes sit in items of nested sequences, so every sequence is searched, including those
    // inside an item just restored.
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* element = item.getElement(i);
        if (element != nullptr && element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long j = 0; j < sequence->card(); ++j) {
                restoreMarkedCodes(*sequence->getItem(j), marked);
            }
        }
    }
}

// Runs on the written dataset, where an empty header text also deletes what DCMTK or writeDoseSr
// put there, such as the "-" for the manufacturer.
void applyHeader(DcmItem& dataset, const SrHeader& header) {
    const std::pair<DcmTagKey, const std::string*> texts[] = {
        {DCM_SpecificCharacterSet, &header.specificCharacterSet},
        {DCM_SOPClassUID, &header.sopClassUid},
        {DCM_PatientID, &header.patientId},
        {DCM_PatientName, &header.patientName},
        {DCM_PatientSex, &header.patientSex},
        {DCM_PatientAge, &header.patientAge},
        {DCM_PatientBirthDate, &header.patientBirthDate},
        {DCM_PatientWeight, &header.patientWeight},
        {DCM_PatientSize, &header.patientSize},
        {DCM_StudyDate, &header.studyDate},
        {DCM_StudyTime, &header.studyTime},
        {DCM_SeriesDate, &header.seriesDate},
        {DCM_SeriesTime, &header.seriesTime},
        {DCM_StudyDescription, &header.studyDescription},
        {DCM_SeriesDescription, &header.seriesDescription},
        {DCM_PerformingPhysicianName, &header.performingPhysician},
        {DCM_RequestedProcedureDescription, &header.requestedProcedureDescription},
        {DCM_Manufacturer, &header.manufacturer},
        {DCM_ManufacturerModelName, &header.manufacturerModelName},
        {DCM_DeviceSerialNumber, &header.deviceSerialNumber},
        {DCM_StationName, &header.stationName},
        {DCM_SoftwareVersions, &header.softwareVersions},
    };
    for (const auto& [tag, value] : texts) {
        putOrRemove(dataset, tag, *value);
    }
    const std::pair<DcmTagKey, const std::string*> uids[] = {
        {DCM_StudyInstanceUID, &header.studyInstanceUid},
        {DCM_SeriesInstanceUID, &header.seriesInstanceUid},
        {DCM_SOPInstanceUID, &header.sopInstanceUid},
    };
    for (const auto& [tag, value] : uids) {
        // An empty UID keeps the one DCMTK generated while generateMissingUids is set; otherwise
        // the attribute is removed.
        if (!value->empty() || !header.generateMissingUids) {
            putOrRemove(dataset, tag, *value);
        }
    }
    // DCMTK stamps the current time; a fixed one keeps generated files reproducible.
    const bool fromSeries = !header.seriesDate.empty();
    // Date and time come from the same source. A series date without a series time gives "000000",
    // even when a study time is known, rather than mixing the two. With neither date, DCMTK's own
    // stamps stay.
    const std::string& date = fromSeries ? header.seriesDate : header.studyDate;
    const std::string& time = fromSeries ? header.seriesTime : header.studyTime;
    if (!date.empty()) {
        dataset.putAndInsertString(DCM_ContentDate, date.c_str());
        dataset.putAndInsertString(DCM_InstanceCreationDate, date.c_str());
        dataset.putAndInsertString(DCM_ContentTime, time.empty() ? "000000" : time.c_str());
        dataset.putAndInsertString(DCM_InstanceCreationTime, time.empty() ? "000000" : time.c_str());
    }
}

bool fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

} // namespace

// Returns false with the reason in error, which may be null. Nothing is saved unless the whole
// tree was accepted and written to the dataset.
bool writeDoseSr(const std::string& path, const SrHeader& header, const SrNode& root, std::string* error) {
    // addRoot always creates a container, while fill goes by the node's own type, so any other
    // root would not fit the item it fills.
    if (root.type != SrValueType::Container) {
        return fail(error, "the root item must be a container");
    }
    DSRDocument document(DSRTypes::DT_XRayRadiationDoseSR);
    Builder builder(document.getTree());
    if (!builder.addRoot(root)) {
        return fail(error, builder.error());
    }
    // The dose SR demands a complete document and the enhanced equipment attributes;
    // the header replaces or removes the stand-ins afterwards.
    document.completeDocument();
    document.setManufacturer("-", OFFalse);
    document.setManufacturerModelName("-", OFFalse);
    document.setDeviceSerialNumber("-", OFFalse);
    document.setSoftwareVersions("-", OFFalse);
    DcmFileFormat file;
    DcmDataset& dataset = *file.getDataset();
    OFCondition status = document.write(dataset);
    if (status.bad()) {
        return fail(error, std::string("DCMTK cannot write the document: ") + status.text());
    }
    // Must come after the write, which creates the code items, and before the save, or the markers
    // would end up in the file.
    restoreMarkedCodes(dataset, builder.markedCodes());
    applyHeader(dataset, header);
    status = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    if (status.bad()) {
        return fail(error, "cannot save " + path + ": " + status.text());
    }
    return true;
}

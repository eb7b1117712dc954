#include "extract/DoseSrReader.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "dose/DoseReport.h"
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

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kXRayRadiationDoseSrClass = "1.2.840.10008.5.1.4.1.1.88.67";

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

bool isPlainUnit(std::string_view unit) {
    for (char c : unit) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (!alnum && !isAsciiSpace(c))
            return false;
    }
    return true;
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

std::string describe(DcmItem& dataset, std::string_view source) {
    if (!source.empty())
        return std::string(source);
    const char* uid = nullptr;
    if (dataset.findAndGetString(DCM_SOPInstanceUID, uid, OFFalse).good() && uid)
        return std::string("SOP instance ") + uid;
    return "data set";
}

} // namespace

DoseSrReader::DoseSrReader(const DoseReport& report) { m_attributes.AssignDictionary(report.KnownType()); }

std::string DoseSrReader::NumericText(std::string_view number, std::string_view unit) {
    // A measurement without a number has no value, whatever its unit says.
    if (number.empty())
        return {};
    std::string text(number);
    if (text.find('e') != std::string::npos) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", std::strtod(text.c_str(), nullptr));
        text = buffer;
    }
    if (isPlainUnit(unit) && unit != "no units") {
        text += ' ';
        text += unit;
    }
    return text;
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
        writeLog(1, "This kind of SR not supported: %s\n", sopClass.c_str());
        if (reason)
            *reason = std::string("This kind of SR not supported: ") + sopClass.c_str();
        return false;
    }
    if (toolkitSrContentProblemCount() != problemsBefore)
        writeLog(1, "SR document has errors, its valid content is kept: %s\n", describe(dataset, source).c_str());

    DSRDocumentTreeNodeCursor cursor;
    if (document.getTree().getCursorToRootNode(cursor) && cursor.isValid()) {
        do {
            DSRDocumentTreeNode* node = cursor.getNode();
            if (!node)
                break;
            // Containers are matched but never yield a value.
            if (node->getValueType() == DSRTypes::VT_Container)
                continue;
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
                    entry = m_attributes.FindByName(meaning.c_str(), AnyKind,
                                                    parent->getConceptName().getCodeMeaning().c_str());
            }
            if (entry)
                report.StoreValue(entry, trimRight(value));
        } while (cursor.iterate(OFTrue));
    }
    report.FinishDocument();
    return true;
}

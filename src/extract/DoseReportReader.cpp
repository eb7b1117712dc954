#include "extract/DoseReportReader.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "extract/DoseSrReader.h"
#include "extract/EncodedDataSetCheck.h"
#include "model/DoseReport.h"
#include "shell/Log.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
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

// The Dataset attributes of the known dictionary and the Specific Character Set, top level only.
void readHeader(DcmItem& dataset, DoseReport& report) {
    for (const DoseAttribute& entry : report.KnownAttributes()) {
        if (entry.kind != AttributeKind::Dataset)
            continue;
        const char* value = nullptr;
        // Top level only: the same tags inside sequences belong to other objects.
        if (dataset.findAndGetString(DcmTagKey(entry.group, entry.element), value, OFFalse).good() && value)
            report.SetHeaderValue(entry.GetKey(), value);
    }
    const char* characterSet = nullptr;
    if (dataset.findAndGetString(DCM_SpecificCharacterSet, characterSet, OFFalse).good() && characterSet)
        report.SetCharacterSet(characterSet);
}

// Device Observer Model Name, Serial Number and Name from the header attributes of the device
// when the content tree has none.
void takeIdentityFromHeader(DcmItem& dataset, DoseReport& report, std::string_view source) {
    for (const HeaderIdentity& identity : kHeaderIdentities) {
        const DoseAttribute* attribute = report.FindOwnAttribute(identity.attributeName);
        if (!attribute || report.ObserverValues().Contains(attribute->GetKey()))
            continue;
        const char* value = nullptr;
        if (dataset.findAndGetString(identity.tag, value, OFFalse).bad() || !value)
            continue;
        const std::string_view text = trim(value);
        if (text.empty() || !report.StoreValue(attribute, text))
            continue;
        writeLog(2, "%s taken from %s of the data set header: %s\n", attribute->GetLabel(),
                 identity.headerName, DoseSrReader::DescribeSource(dataset, source).c_str());
    }
}

} // namespace

bool ReadDoseReportDataset(DcmItem* dataset, DoseReport& report, std::string_view source,
                           std::string* reason) {
    if (!dataset) {
        if (reason)
            *reason = "no data set";
        return false;
    }
    readHeader(*dataset, report);
    if (!report.ReadsContentTree())
        return true;
    if (!DoseSrReader(report).Walk(*dataset, report, source, reason))
        return false;
    takeIdentityFromHeader(*dataset, report, source);
    const std::string declared = report.GetCharacterSet();
    if (report.DecodeMislabelledUtf8())
        writeLog(2, "UTF-8 text in a data set that declares %s, read as UTF-8: %s\n",
                 declared.empty() ? "no character set" : declared.c_str(),
                 DoseSrReader::DescribeSource(*dataset, source).c_str());
    return true;
}

bool LoadDoseReportFile(const std::string& path, DoseReport& report, std::string* reason,
                        std::string* sopInstanceUid) {
    if (sopInstanceUid)
        sopInstanceUid->clear();
    if (path.empty()) {
        if (reason)
            *reason = "empty path";
        return false;
    }
    // Checked before DCMTK parses: a hostile file can overflow its recursive parser.
    DcmFileFormat file;
    std::string why;
    if (!LoadCheckedDicomFile(path, file, &why)) {
        writeLog(1, "Load SR file error! %s\n", why.c_str());
        if (reason)
            *reason = "Load SR file error! " + why;
        return false;
    }
    OFString uid;
    if (sopInstanceUid && file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).good())
        *sopInstanceUid = uid.c_str();
    return ReadDoseReportDataset(file.getDataset(), report, path, reason);
}

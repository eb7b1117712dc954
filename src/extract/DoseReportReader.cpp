#include "extract/DoseReportReader.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "extract/DoseSrReader.h"
#include "extract/EncodedDataSetCheck.h"
#include "extract/EncodedSrDocument.h"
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

// A top-level string value of a data set, as findAndGetString gives it: null when absent or empty.
const char* headerValue(DcmItem& dataset, const DcmTagKey& tag) {
    const char* value = nullptr;
    // Top level only: the same tags inside sequences belong to other objects.
    if (dataset.findAndGetString(tag, value, OFFalse).bad())
        return nullptr;
    return value;
}

// The Dataset attributes of the known dictionary and the Specific Character Set, top level only.
template <typename Header> void readHeader(Header&& header, DoseReport& report) {
    for (const DoseAttribute& entry : report.KnownAttributes()) {
        if (entry.kind != AttributeKind::Dataset)
            continue;
        if (const char* value = header(DcmTagKey(entry.group, entry.element)))
            report.SetHeaderValue(entry.GetKey(), value);
    }
    if (const char* characterSet = header(DCM_SpecificCharacterSet))
        report.SetCharacterSet(characterSet);
}

// Device Observer Model Name, Serial Number and Name from the header attributes of the device
// when the content tree has none. source: how log lines name the data set.
template <typename Header>
void takeIdentityFromHeader(Header&& header, DoseReport& report, std::string_view source) {
    for (const HeaderIdentity& identity : kHeaderIdentities) {
        const DoseAttribute* attribute = report.FindOwnAttribute(identity.attributeName);
        if (!attribute || report.ObserverValues().Contains(attribute->GetKey()))
            continue;
        const char* value = header(identity.tag);
        if (!value)
            continue;
        const std::string_view text = trim(value);
        if (text.empty() || !report.StoreValue(attribute, text))
            continue;
        writeLog(2, "%s taken from %s of the data set header: %s\n", attribute->GetLabel(),
                 identity.headerName, std::string(source).c_str());
    }
}

void decodeMislabelledUtf8(DoseReport& report, std::string_view source) {
    const std::string declared = report.GetCharacterSet();
    if (report.DecodeMislabelledUtf8())
        writeLog(2, "UTF-8 text in a data set that declares %s, read as UTF-8: %s\n",
                 declared.empty() ? "no character set" : declared.c_str(), std::string(source).c_str());
}

// The report of a document read straight from its bytes; false, with the
// report untouched and taken false, when it is to be read through the toolkit.
bool readEncoded(EncodedSrDocument& document, DoseReport& report, std::string_view source,
                 std::string* reason, std::string* sopInstanceUid, bool& taken) {
    taken = false;
    if (!report.ReadsContentTree())
        return false;
    DoseSrReader::PrepareToolkit();
    if (!document.Scan() || !DoseSrReader::IsDirectlyReadable(document.SopClassUid()))
        return false;
    taken = true;
    if (sopInstanceUid)
        *sopInstanceUid = document.SopInstanceUid();
    const auto header = [&document](const DcmTagKey& tag) {
        return document.HeaderValue(tag.getGroup(), tag.getElement());
    };
    readHeader(header, report);
    if (!DoseSrReader(report).Walk(document, report, source, reason))
        return false;
    takeIdentityFromHeader(header, report, source);
    decodeMislabelledUtf8(report, source);
    return true;
}

} // namespace

bool ReadDoseReportDataset(DcmItem* dataset, DoseReport& report, std::string_view source,
                           std::string* reason) {
    if (!dataset) {
        if (reason)
            *reason = "no data set";
        return false;
    }
    const auto header = [dataset](const DcmTagKey& tag) { return headerValue(*dataset, tag); };
    readHeader(header, report);
    if (!report.ReadsContentTree())
        return true;
    if (!DoseSrReader(report).Walk(*dataset, report, source, reason))
        return false;
    const std::string described = DoseSrReader::DescribeSource(*dataset, source);
    takeIdentityFromHeader(header, report, described);
    decodeMislabelledUtf8(report, described);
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
    // Most files are read straight from their bytes; the others, and any the
    // first pass refuses, through the toolkit.
    {
        bool taken = false;
        // Gone before the toolkit's read, which reuses the thread's buffer.
        EncodedSrDocument document(path);
        const bool read = readEncoded(document, report, path, reason, sopInstanceUid, taken);
        if (taken)
            return read;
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

bool ReadDoseReportBytes(const unsigned char* data, std::size_t size, DoseReport& report,
                         std::string_view source, std::string* reason, bool& taken) {
    EncodedSrDocument document(data, size);
    return readEncoded(document, report, source, reason, nullptr, taken);
}

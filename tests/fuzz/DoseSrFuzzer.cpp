// A dose SR in memory through both paths a file's load takes: the encoded
// data set check, DCMTK's parse, then the report reading of each report
// type, and what dump prints of it; and the reading straight from the
// bytes, which must give the same report whenever it takes the bytes.
#include "FuzzSupport.h"
#include "extract/DoseReportReader.h"

#include "dose/SrType.h"
#include "extract/EncodedDataSetCheck.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    DcmFileFormat file;
    std::string reason;
    const bool parsed = ParseDicomBuffer(data, size, file, &reason);
    for (const SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
        SelectSrType(type);
        std::unique_ptr<DoseReport> fromBytes = CreateDoseReport(GetCurrentSrType());
        bool taken = false;
        const bool readFromBytes =
            fromBytes && ReadDoseReportBytes(data, size, *fromBytes, "fuzz", &reason, taken);
        std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
        const bool read =
            parsed && report && ReadDoseReportDataset(file.getDataset(), *report, "fuzz", &reason);
        // What the bytes give is what the toolkit's data set gives.
        if (taken && (readFromBytes != read || (read && fromBytes->ToXml() != report->ToXml()))) {
            std::fprintf(stderr, "the bytes and the toolkit read the report differently\n");
            std::abort();
        }
        if (!read)
            continue;
        std::vector<std::string> lines;
        for (const DoseAttribute& attribute : report->KnownAttributes())
            report->GetValues(attribute.GetKey(), lines);
        (void)report->ToXml();
    }
    SelectSrType(SrType::Ct);
    return 0;
}

// A dose SR in memory through the path DoseReport::LoadFile takes: the
// encoded data set check, DCMTK's parse, then the report reading of each
// report type, and what dump prints of it.
#include "FuzzSupport.h"
#include "extract/DoseReportReader.h"

#include "dose/SrType.h"
#include "extract/EncodedDataSetCheck.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    DcmFileFormat file;
    std::string reason;
    if (!ParseDicomBuffer(data, size, file, &reason))
        return 0;
    for (const SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
        SelectSrType(type);
        std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
        if (!report || !ReadDoseReportDataset(file.getDataset(), *report, "fuzz", &reason))
            continue;
        std::vector<std::string> lines;
        for (const DoseAttribute& attribute : report->KnownAttributes())
            report->GetValues(attribute.GetKey(), lines);
        (void)report->ToXml();
    }
    SelectSrType(SrType::Ct);
    return 0;
}

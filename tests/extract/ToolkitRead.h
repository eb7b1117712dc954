// A file's report read through the toolkit's data set alone, as every file
// was read before the byte reader: what the byte reader must give.
#pragma once

#include "extract/DoseReportReader.h"
#include "extract/EncodedDataSetCheck.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline std::unique_ptr<DoseReport> readThroughToolkit(const std::string& path, std::string* sopInstanceUid) {
    auto report = CreateDoseReport(GetCurrentSrType());
    DcmFileFormat file;
    std::string reason;
    EXPECT_TRUE(LoadCheckedDicomFile(path, file, &reason)) << reason;
    EXPECT_TRUE(ReadDoseReportDataset(file.getDataset(), *report, path, &reason)) << reason;
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    *sopInstanceUid = uid.c_str();
    return report;
}

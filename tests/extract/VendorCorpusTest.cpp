// Extraction from real vendor dose SRs, pinned against what dsrdump shows
// for the same files.
#include "LogTail.h"
#include "TestSupport.h"

#include "dose/DoseDictionary.h"
#include "extract/CreateDoseReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::otherFile;
using testsupport::rdsrFile;

SrType typeOfFile(const std::string& name) {
    if (name.rfind("CT-", 0) == 0)
        return SrType::Ct;
    if (name.rfind("MG-", 0) == 0)
        return SrType::Mammography;
    return SrType::ProjectionXray;
}

class VendorCorpusTest : public ::testing::Test {
protected:
    void TearDown() override { SelectSrType(SrType::Ct); }

    static std::unique_ptr<DoseReport> load(const std::string& name, std::string* reason = nullptr) {
        SelectSrType(typeOfFile(name));
        auto report = CreateDoseReport();
        std::string why;
        const bool loaded = report->LoadFile(rdsrFile(name).string(), &why);
        if (reason)
            *reason = why;
        EXPECT_TRUE(loaded) << name << ": " << why;
        return report;
    }
};

TEST_F(VendorCorpusTest, EveryDoseSrLoadsWithHeaderObserverAndRows) {
    const auto files = testsupport::allRdsrFiles();
    ASSERT_GE(files.size(), 20u);
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        auto report = load(name);
        EXPECT_FALSE(report->IsEmpty());
        EXPECT_FALSE(report->HasNoRows());
        EXPECT_FALSE(report->GetPatientId().empty());
        EXPECT_NE(report->GetJoinedValues(FindAttributeByName("Device Observer UID", AnyKind)->GetKey()), " ||");
        EXPECT_NE(report->GetJoinedValues(FindAttributeByName("Procedure reported", AnyKind)->GetKey()), " ||");
    }
}

struct Pin {
    const char* file;
    const char* label;
    const char* joined;
};

TEST_F(VendorCorpusTest, ValuesMatchTheDocuments) {
    const Pin pins[] = {
        // CT: protocol, CTDIvol, DLP and KVP per source of a dual-source scanner.
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Procedure reported", "Computed Tomography X-Ray||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "System Name", "SOMATOM Definition Flash||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Serial Number", "91919||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Total Number of Irradiation Events", "9 events||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "CT Dose Length Product Total", "1590 mGycm||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Start of X-ray Irradiation", "20130611140817.965005||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Performing Physician", "Dr Smith||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Acquisition Protocol", "Topogram||Thorax||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Mean CTDIvol", "0.14 mGy||2.03 mGy||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "DLP", "5.05||55.12||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "CT Dose Length Product Total", "60.17||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "X-ray Modulation Type", "NONE||XYZ_EC||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Pulsing", " ||OFF||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Modudose", " ||ON||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Organ Characteristic", "Thorax||Thorax||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Body Size", "Adult||Adult||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "DLP", "11.51 mGycm||1.2 mGycm||3.61 mGycm||708.2 mGycm||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "Modudose", "OFF||OFF||OFF||ON||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "Acquisition Protocol", "Abdomen Routine ZC (NR)||Abdomen Routine ZC (NR)||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "Mean CTDIvol", "5.30 mGy||5.30 mGy||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "CT Dose Length Product Total", "502.40||"},
        {"CT-RDSR-Toshiba_MultiValSD.dcm", "DLP", " || ||136.90||"},
        {"CT-RDSR-GEPixelMed.dcm", "System Name", "LightSpeed RT16||"},
        {"CT-RDSR-GEPixelMed.dcm", "Exposure Time per Rotation", "1.000000 s||"},
        // Projection: accumulated totals, DAP and dose at RP per event, filter parts.
        {"RF-RDSR-Siemens-Zee.dcm", "Dose Area Product Total", "0.000016 Gym2||"},
        {"RF-RDSR-Siemens-Zee.dcm", "Dose RP Total", "0.00252 Gy||"},
        {"RF-RDSR-Siemens-Zee.dcm", "Total Fluoro Time", "28 s||"},
        {"RF-RDSR-Siemens-Zee.dcm", "KVP", "77 kV||74 kV||77 kV||75 kV||77 kV||77 kV||77 kV||77 kV||"},
        {"RF-RDSR-Siemens-Zee.dcm", "X-Ray Filter Thickness Minimum",
         "0.6 mm||0.9 mm||0.6 mm||0.9 mm||0.6 mm||0.6 mm||0.6 mm||0.6 mm||"},
        {"RF-RDSR-Philips_Allura.dcm", "X-Ray Filter Material",
         "Copper or Copper compound||Aluminum or Aluminum compound||Copper or Copper compound||"
         "Aluminum or Aluminum compound||Copper or Copper compound||Aluminum or Aluminum compound||"},
        {"RF-RDSR-Philips_Allura.dcm", "Dose RP",
         "0.00029308116866 Gy||fake_line||0.00178446054343 Gy||fake_line||0.00219373863859 Gy||fake_line||"},
        {"DX-RDSR-Canon_CXDI.dcm", "Dose Area Product", "1.07E-05||"},
        {"DX-RDSR-Canon_CXDI.dcm", "Acquisition Protocol", "THORAX AP 90kv-0,9mAs||"},
        {"DX-RDSR-Canon_CXDI.dcm", "KVP", "90 kV||"},
        {"Dual-RDSR-RF.dcm", "Irradiation Event Type",
         "Fluoroscopy||Stationary Acquisition||Fluoroscopy||Stationary Acquisition||"},
        {"Dual-RDSR-RF.dcm", "Acquisition Plane in Irradiation Event",
         "Single Plane||Single Plane||Single Plane||Single Plane||"},
        {"RF-RDSR-GE.dcm", "Dose Area Product Total", "0.00024126||"},
        // Mammography: accumulated AGD per breast, AGD per event.
        {"MG-RDSR-Hologic_2D.dcm", "Accumulated Average Glandular Dose", "1.30 mGy||1.28 mGy|| || ||"},
        {"MG-RDSR-Hologic_2D.dcm", "Acquisition Plane in Accumulated Dose Data", "Single Plane|| || || ||"},
        {"MG-RDSR-Hologic_2D.dcm", "Average Glandular Dose", "1.30 mGy||1.28 mGy||"},
        {"MG-RDSR-Hologic_2D.dcm", "Entrance Exposure at RP", "3.65 mGy||3.60 mGy||"},
        {"MG-RDSR-Hologic_2D.dcm", "KVP", "28.00 kV||28.00 kV||"},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(std::string(pin.file) + " / " + pin.label);
        auto report = load(pin.file);
        const DoseAttribute* attribute = FindAttributeByName(pin.label, AnyKind);
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(report->GetJoinedValues(attribute->GetKey()), pin.joined);
    }
}

TEST_F(VendorCorpusTest, FaultyVendorDocumentsLoadAndAreNamedInTheLog) {
    // These fail DCMTK's strict reading (missing concept codes, invalid
    // values, unknown relationships).
    const char* faulty[] = {"CT-RDSR-GEPixelMed.dcm",   "CT-RDSR-Toshiba_MultiValSD.dcm",
                            "RF-No-kVp-and-others.dcm", "RF-RDSR-Eurocolumbus.dcm",
                            "RF-RDSR-Philips_Allura.dcm", "RF-RDSR-Philips_Azurion.dcm"};
    for (const char* name : faulty) {
        SCOPED_TRACE(name);
        LogTail log;
        auto report = load(name);
        EXPECT_FALSE(report->HasNoRows());
        EXPECT_TRUE(log.contains("SR document has errors, its valid content is kept: " + rdsrFile(name).string()))
            << log.text();
    }
}

TEST_F(VendorCorpusTest, CleanVendorDocumentsAreNotReportedAsFaulty) {
    for (const char* name : {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "RF-RDSR-Siemens-Zee.dcm", "MG-RDSR-Hologic_2D.dcm"}) {
        SCOPED_TRACE(name);
        LogTail log;
        load(name);
        EXPECT_FALSE(log.contains("SR document has errors")) << log.text();
    }
}

TEST_F(VendorCorpusTest, NonDoseFilesAreRefused) {
    struct Case {
        const char* file;
        const char* logLine; // nullptr: refused without a log line
    } cases[] = {
        {"CT-ESR-GE_Optima.dcm", "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.22\n"},
        {"ESR_non-dose.dcm", "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.22\n"},
        {"CT-SC-Philips_Brilliance16P.dcm", nullptr},
        {"MG-Im-Hologic-PropProj.dcm", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogTail log;
        auto report = CreateDoseReport();
        std::string reason;
        EXPECT_FALSE(report->LoadFile(otherFile(c.file).string(), &reason));
        EXPECT_FALSE(reason.empty());
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("not supported")) << log.text();
        }
    }
}

TEST_F(VendorCorpusTest, NotADicomFileIsAnInvalidFile) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "junk.dcm", "this is not DICOM");
    LogTail log;
    auto report = CreateDoseReport();
    EXPECT_FALSE(report->LoadFile((dir / "junk.dcm").string()));
    EXPECT_TRUE(log.contains("Load SR file error! ")) << log.text();
}

} // namespace

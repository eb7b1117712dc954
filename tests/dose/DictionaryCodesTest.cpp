// Every coded dictionary entry against the code tables DCMTK ships for the
// DICOM content mapping resource, read from its headers as text so that a
// mistyped code cannot come back unseen.
#include "dose/DoseDictionary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

// (code value, scheme) -> the meanings DCMTK defines for it.
using CodeTable = std::map<std::pair<std::string, std::string>, std::set<std::string>>;

// Lines like: #define CODE_DCM_KVP DSRBasicCodedEntry("113733", "DCM", "KVP")
void readCodes(const std::filesystem::path& header, CodeTable& table) {
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    const std::string marker = "DSRBasicCodedEntry(\"";
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(marker);
        if (line.rfind("#define CODE_", 0) != 0 || at == std::string::npos)
            continue;
        std::string fields[3];
        std::size_t pos = at + marker.size() - 1;
        for (std::string& field : fields) {
            const auto open = line.find('"', pos);
            const auto close = line.find('"', open + 1);
            ASSERT_NE(close, std::string::npos) << line;
            field = line.substr(open + 1, close - open - 1);
            pos = close + 1;
        }
        table[{fields[0], fields[1]}].insert(fields[2]);
    }
}

TEST(DictionaryCodesTest, EveryCodedEntryIsTheCodeOfItsConcept) {
    CodeTable table;
    const std::filesystem::path codes = VELORA_DCMTK_CODES_DIR;
    readCodes(codes / "dcm.h", table);
    readCodes(codes / "srt.h", table);
    ASSERT_GT(table.size(), 4000u);

    // Names that differ from the code meaning on purpose: the labels of the
    // file format and of the column configuration.
    // Dictionary name -> DCMTK's meaning.
    const std::map<std::string, std::string> renamed = {
        {"Start of X-ray Irradiation", "Start of X-Ray Irradiation"},
        {"End of X-ray Irradiation", "End of X-Ray Irradiation"},
        {"Number of X-ray Sources", "Number of X-Ray Sources"},
        {"Identification Number of the X-ray Source", "Identification of the X-Ray Source"},
        {"Maximum X-ray Tube Current", "Maximum X-Ray Tube Current"},
        {"X-ray Tube Current", "X-Ray Tube Current"},
        {"Dose RP Total", "Dose (RP) Total"},
        {"Fluoro Dose RP Total", "Fluoro Dose (RP) Total"},
        {"Acquisition Dose RP Total", "Acquisition Dose (RP) Total"},
        {"Dose RP", "Dose (RP)"},
    };
    // Codes DCMTK's tables do not carry (SNOMED-RT codes it has no header for).
    const std::set<std::string> absent = {"G-C232/SRT"};

    for (const SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
        for (const DoseAttribute& entry : DictionaryOf(type)) {
            if (entry.codeValue[0] == '\0')
                continue;
            const std::string code = std::string(entry.codeValue) + "/" + entry.codingScheme;
            SCOPED_TRACE(std::string(GetShortNameOf(type)) + ": " + entry.name + " " + code);
            const auto found = table.find({entry.codeValue, entry.codingScheme});
            if (found == table.end()) {
                EXPECT_TRUE(absent.count(code)) << "not a code of DCMTK's tables";
                continue;
            }
            EXPECT_FALSE(absent.count(code));
            const auto name = renamed.find(entry.name);
            const std::string meaning = name == renamed.end() ? entry.name : name->second;
            EXPECT_TRUE(found->second.count(meaning)) << "DCMTK: " << *found->second.begin();
        }
    }
}

} // namespace

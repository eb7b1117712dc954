/*
 * Checks the attribute dictionaries of the three report types and the lookups over them by
 * position, key, name, code and container. DictionaryOf takes the type as an argument, while
 * GetAttribute, the FindAttribute functions and AttributeList::FillWithAll work on the type last
 * passed to SelectSrType, so a test has to select a type before it calls them. Sizes, positions
 * and labels are written out as literals, so adding, moving or renaming an entry in a table can
 * require a change here too.
 */
#include "dose/AttributeList.h"
#include "dose/DoseDictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Restores the process-wide type after each test.
class DictionaryTest : public ::testing::Test {
protected:
    // Saving comes before the test body, and TearDown runs even after a failed ASSERT, so a test
    // may switch types and stop early without affecting the next one.
    void SetUp() override { SaveCurrentSrType(); }
    void TearDown() override { RestoreCurrentSrType(); }
};

const SrType kAllTypes[] = {SrType::Ct, SrType::ProjectionXray, SrType::Mammography};

TEST_F(DictionaryTest, TablesHaveTheirSizesAndInvariants) {
    const std::pair<SrType, std::size_t> sizes[] = {
        {SrType::Ct, 59}, {SrType::ProjectionXray, 70}, {SrType::Mammography, 68}};
    for (auto [type, size] : sizes) {
        SCOPED_TRACE(GetShortNameOf(type));
        const auto dictionary = DictionaryOf(type);
        ASSERT_EQ(dictionary.size(), size);
        std::set<uint32_t> keys;
        std::set<std::string> displayNames, names;
        // A code held by two entries needs the container to tell them apart:
        // at most one of them matches anywhere.
        std::map<std::string, std::vector<std::string>> containersOfCode;
        for (const DoseAttribute& entry : dictionary) {
            // insert reports false for a value already present, so a key used twice within one
            // dictionary fails at its second entry.
            EXPECT_TRUE(keys.insert(entry.GetKey().packed()).second) << entry.name;
            // Collected without a uniqueness check, because entries may share a name: projection
            // X-ray has one Acquisition Plane for the accumulated data and one for the event.
            names.insert(entry.name);
            if (entry.codeValue[0] != '\0')
                containersOfCode[std::string(entry.codeValue) + "/" + entry.codingScheme].push_back(
                    entry.container);
            // An empty display name means the entry has none, so it may occur more than once and
            // is left out.
            if (entry.displayName[0] != '\0') {
                EXPECT_TRUE(displayNames.insert(entry.displayName).second) << entry.displayName;
            }
        }
        for (const auto& [code, containers] : containersOfCode) {
            // The containers {"", "X"} stay two after removing repeats and pass; {"X", "X"} shrink
            // to one against two and fail, since nothing would tell those entries apart.
            const std::set<std::string> distinct(containers.begin(), containers.end());
            EXPECT_EQ(distinct.size(), containers.size()) << code;
        }
        // FindAttributeByName accepts both names and display names. A display name equal to some
        // entry's name would make the result depend on table order.
        for (const std::string& display : displayNames)
            EXPECT_EQ(names.count(display), 0u) << display;
    }
}

TEST_F(DictionaryTest, FirstAndLastEntriesAreInTableOrder) {
    SelectSrType(SrType::Ct);
    EXPECT_STREQ(GetAttribute(0)->name, "PatientsSex");
    EXPECT_STREQ(GetAttribute(50)->name, "Comment");
    EXPECT_STREQ(GetAttribute(55)->name, "Reason for Proceeding");
    EXPECT_STREQ(GetAttribute(58)->name, "RequestedProcedureDescription");
    // With 59 entries the valid positions are 0 to 58. A position outside the table, negative ones
    // included, gives null.
    EXPECT_EQ(GetAttribute(59), nullptr);
    EXPECT_EQ(GetAttribute(-1), nullptr);
    SelectSrType(SrType::ProjectionXray);
    EXPECT_EQ(GetAttributeCount(), 70);
    EXPECT_STREQ(GetAttribute(62)->container, "Irradiation Event X-Ray Data");
    EXPECT_STREQ(GetAttribute(65)->name, "PatientsAge");
    SelectSrType(SrType::Mammography);
    EXPECT_STREQ(GetAttribute(20)->name, "Accumulated Average Glandular Dose");
}

TEST_F(DictionaryTest, PatientBodyAndRequestedProcedureEndEveryDictionary) {
    const char* const kAppended[] = {"PatientsWeight", "PatientsSize", "RequestedProcedureDescription"};
    const AttributeKey kTags[] = {{0x0010, 0x1030}, {0x0010, 0x1020}, {0x0032, 0x1060}};
    for (SrType type : kAllTypes) {
        SCOPED_TRACE(GetShortNameOf(type));
        const auto dictionary = DictionaryOf(type);
        // Guards the unsigned subtraction below, which would wrap around for a shorter table.
        ASSERT_GE(dictionary.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Counts from the end, since the tables differ in length: for CT with 59 entries these
            // are the positions 56, 57 and 58.
            const DoseAttribute& entry = dictionary[dictionary.size() - 3 + i];
            EXPECT_STREQ(entry.GetLabel(), kAppended[i]);
            EXPECT_EQ(entry.kind, AttributeKind::Dataset);
            EXPECT_EQ(entry.GetKey(), kTags[i]);
            EXPECT_EQ(entry.GetXmlLabel(), kAppended[i]);
        }
        // Age and birth date, which tell the patient's age, are in every dictionary.
        SelectSrType(type);
        // The lookup has no type argument and reads the dictionary just selected. The kind limits
        // it to data set entries, so a match of another kind would not count.
        EXPECT_NE(FindAttributeByKey({0x0010, 0x1010}, int32_t(AttributeKind::Dataset)), nullptr);
        EXPECT_NE(FindAttributeByKey({0x0010, 0x0030}, int32_t(AttributeKind::Dataset)), nullptr);
    }
}

// One lookup and the label of the entry it must return. The label is compared because it tells
// apart entries that share a name.
struct NameLookup {
    SrType type;
    const char* text;
    KindFilter kind;
    const char* expectedLabel; // nullptr: nothing found
};

TEST_F(DictionaryTest, FindAttributeByNameTakesTheFirstMatchIgnoringCase) {
    // A plain "acquisition plane" fits two entries and gives the accumulated one, which comes
    // first; the Event filter or the full label reaches the other. Spellings with underscores, as
    // in the XML labels, are not accepted.
    const NameLookup cases[] = {
        {SrType::ProjectionXray, "acquisition plane", AnyKind, "Acquisition Plane in Accumulated Dose Data"},
        {SrType::Mammography, "ACQUISITION PLANE", AnyKind, "Acquisition Plane in Accumulated Dose Data"},
        {SrType::ProjectionXray, "Acquisition Plane", int32_t(AttributeKind::Event),
         "Acquisition Plane in Irradiation Event"},
        {SrType::ProjectionXray, "Acquisition Plane in Irradiation Event", AnyKind,
         "Acquisition Plane in Irradiation Event"},
        {SrType::Ct, "Acquisition Plane", AnyKind, nullptr},
        {SrType::Ct, "performing physician", AnyKind, "Performing Physician"},
        {SrType::Ct, "Performing Physician's Name", AnyKind, "Performing Physician"},
        {SrType::Ct, "Performing_Physician", AnyKind, nullptr},
        {SrType::Ct, "Device_Observer_Serial_Number", AnyKind, nullptr},
        {SrType::Ct, "Pulsing", AnyKind, "Pulsing"},
        {SrType::Ct, "Modudose", int32_t(AttributeKind::Event), "Modudose"},
        {SrType::Ct, "Modudose", int32_t(AttributeKind::Observer), nullptr},
        {SrType::ProjectionXray, "Pulsing", AnyKind, nullptr},
        {SrType::Mammography, "Organ Characteristic", AnyKind, nullptr},
        {SrType::ProjectionXray, "Body Size", AnyKind, nullptr},
        {SrType::Mammography, "X-ray Modulation Type", AnyKind, nullptr},
        // The accumulated laterality keeps its name; the event's has its own label.
        {SrType::Mammography, "laterality", AnyKind, "Laterality"},
        {SrType::Mammography, "Laterality", int32_t(AttributeKind::Event), "Laterality in Irradiation Event"},
        {SrType::Mammography, "laterality in irradiation event", AnyKind, "Laterality in Irradiation Event"},
        {SrType::ProjectionXray, "Laterality in Irradiation Event", AnyKind, nullptr},
        {SrType::ProjectionXray, "PatientsAge", AnyKind, "PatientsAge"},
        {SrType::Ct, "Reason for Proceeding", AnyKind, "Reason for Proceeding"},
    };
    for (const NameLookup& c : cases) {
        SCOPED_TRACE(std::string(GetShortNameOf(c.type)) + " / " + c.text);
        SelectSrType(c.type);
        const DoseAttribute* found = FindAttributeByName(c.text, c.kind);
        // The two cases are separate because the label can only be read from an entry that was
        // found; a missing one ends the test at the ASSERT.
        if (!c.expectedLabel) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->GetLabel(), c.expectedLabel);
        }
    }
}

// The same key names different attributes in different dictionaries: 0174,0068 is DLP for CT and
// Exposure Time for projection X-ray. A key is therefore only meaningful together with its type.
TEST_F(DictionaryTest, FindAttributeByKeyUsesTheCurrentDictionary) {
    SelectSrType(SrType::Ct);
    EXPECT_STREQ(FindAttributeByKey({0x0174, 0x0068}, AnyKind)->name, "DLP");
    // The key exists, but its entry is of another kind, so the filter turns the match into null.
    EXPECT_EQ(FindAttributeByKey({0x0174, 0x0068}, int32_t(AttributeKind::Accumulated)), nullptr);
    SelectSrType(SrType::ProjectionXray);
    EXPECT_STREQ(FindAttributeByKey({0x0174, 0x0068}, AnyKind)->name, "Exposure Time");
    EXPECT_EQ(FindAttributeByKey({0x0174, 0x0069}, AnyKind), nullptr);
}

// An empty container is no wildcard. It matches only an entry that has no container itself, as
// Comment in the CT dictionary does.
TEST_F(DictionaryTest, FindByNameHonoursTheContainer) {
    struct Case {
        SrType type;
        const char* container;
        bool found;
    } cases[] = {
        {SrType::ProjectionXray, "Irradiation Event X-Ray Data", true},
        {SrType::Mammography, "irradiation event x-ray data", true},
        {SrType::ProjectionXray, "", false}, // the only Comment entry has a container
        {SrType::ProjectionXray, "Accumulated X-Ray Dose Data", false},
        {SrType::Ct, "Irradiation Event X-Ray Data", false},
        {SrType::Ct, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GetShortNameOf(c.type)) + " / " + c.container);
        SelectSrType(c.type);
        AttributeList list;
        // Fills the list from the dictionary selected just before, so the order of these calls
        // matters.
        list.FillWithAll();
        const DoseAttribute* found = list.FindByName("Comment", AnyKind, c.container);
        EXPECT_EQ(found != nullptr, c.found);
        if (found) {
            EXPECT_STREQ(found->name, "Comment");
        }
    }
}

TEST_F(DictionaryTest, FindByCodeIgnoresCaseAndFindsTheFirstPlaneEntry) {
    SelectSrType(SrType::ProjectionXray);
    AttributeList list;
    list.FillWithAll();
    EXPECT_EQ(list.GetCount(), 70);
    // The scheme is given in lower case on purpose. Two entries carry this code, and without a
    // kind filter the accumulated one is returned because it comes first.
    const DoseAttribute* plane = list.FindByCode("113764", "dcm", AnyKind);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->kind, AttributeKind::Accumulated);
    EXPECT_EQ(list.FindByCode("113764", "DCM", int32_t(AttributeKind::Event))->kind, AttributeKind::Event);
    ASSERT_NE(list.FindByCode("125203", "DCM", AnyKind), nullptr);
    EXPECT_STREQ(list.FindByCode("125203", "DCM", AnyKind)->name, "Acquisition Protocol");
    // The value alone is not enough: a known code under another scheme finds nothing.
    EXPECT_EQ(list.FindByCode("125203", "SRT", AnyKind), nullptr);
}

// Unlike FindByCode, this check respects case in both the code value and the scheme.
TEST_F(DictionaryTest, ProcedureContextCodesCompareExactly) {
    EXPECT_TRUE(IsProcedureContextCode("G-C232", "SRT"));
    EXPECT_TRUE(IsProcedureContextCode("G-C32C", "SRT"));
    EXPECT_FALSE(IsProcedureContextCode("g-c232", "SRT"));
    EXPECT_FALSE(IsProcedureContextCode("G-C232", "srt"));
    EXPECT_FALSE(IsProcedureContextCode("G-C232", "DCM"));
}

TEST_F(DictionaryTest, LabelsAndAttributeListOperations) {
    SelectSrType(SrType::Ct);
    // Found by its full name although it is shown under a shorter label. The XML label is made
    // from the shorter one, with underscores in place of spaces.
    const DoseAttribute* serial = FindAttributeByName("Device Observer Serial Number", AnyKind);
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->GetLabel(), "Serial Number");
    EXPECT_EQ(serial->GetXmlLabel(), "Serial_Number");
    EXPECT_EQ(FindAttributeByName("Mean CTDIvol", AnyKind)->GetXmlLabel(), "Mean_CTDIvol");

    AttributeList list;
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_TRUE(list.Add(serial));
    // The list hands back the very pointer it was given, not a copy of the entry. A position past
    // the end gives null.
    EXPECT_EQ(list.GetAt(0), serial);
    EXPECT_EQ(list.GetAt(1), nullptr);
    AttributeList copy;
    copy.SetSrType(SrType::Mammography);
    list.SetSrType(SrType::ProjectionXray);
    // Copying replaces the type as well as the entries, so the Mammography set before must give
    // way to the type of the source. That type is only a property of the list: the entry in it
    // still comes from the CT dictionary.
    copy.CopyFrom(list);
    EXPECT_EQ(copy.GetCount(), 1);
    EXPECT_EQ(copy.GetSrType(), SrType::ProjectionXray);
    copy.RemoveAll();
    EXPECT_EQ(copy.GetCount(), 0);
}

} // namespace

/*
 * Checks the two outputs BuildQueryIdentifier makes from one set of criteria: the DICOM dataset
 * with the matching keys for the node, and an XML document that records the criteria as
 * attributes. It also checks the log text and the one change made to the criteria themselves, the
 * filled-in end of the study date range. The helpers turn datasets and elements into ordered
 * lists, so a missing, extra or misplaced entry fails the comparison. The selected SrType is state
 * shared across tests, so the fixture resets it around each one.
 */
#include "dicom/QueryIdentifier.h"

#include "LogTail.h"
#include "config/XmlNode.h"
#include "dose/SrType.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Today in the compact form the matching keys use, where 31 December 2012 reads 20121231.
std::string today() {
    return CalendarDate::today().dicomText();
}

// The whole value of a present element, nothing for an absent one.
std::optional<std::string> valueOf(DcmDataset& identifier, const DcmTagKey& tag) {
    DcmElement* element = nullptr;
    // An absent element and a present but empty one mean different things in a query, so the first
    // gives nullopt and the second an empty string.
    if (identifier.findAndGetElement(tag, element).bad())
        return std::nullopt;
    OFString value;
    // getOFStringArray returns all values of the element joined by backslashes, where getOFString
    // would return a single one.
    element->getOFStringArray(value);
    return std::string(value.c_str());
}

// A DcmDataset keeps its elements sorted by tag, so the result is in ascending tag order, however
// the elements were inserted.
std::vector<DcmTagKey> tagsOf(DcmDataset& identifier) {
    std::vector<DcmTagKey> tags;
    for (unsigned long i = 0; i < identifier.card(); ++i)
        tags.push_back(identifier.getElement(i)->getTag());
    return tags;
}

// Name and value pairs in index order, so comparing two lists also checks the attribute order.
Attributes attributesOf(const XmlNode& element) {
    Attributes attributes;
    for (int i = 0; i < element.attributeCount(); ++i)
        attributes.emplace_back(element.attributeName(i), element.attributeValue(i));
    return attributes;
}

// Sets the text, date and list criteria to distinct values and switches the topogram off. The
// weight and age limits stay unset, and a separate test covers them.
QueryCriteria fullCriteria() {
    QueryCriteria criteria;
    criteria.setDicomNode("PACS");
    criteria.setPerformingPhysician("Dr Who");
    criteria.setStudyDescription("Chest");
    criteria.setPatientId("123");
    criteria.setStudyDateFrom(CalendarDate{2012, 1, 1});
    criteria.setStudyDateTo(CalendarDate{2012, 12, 31});
    criteria.setGender("Female");
    criteria.setBirthDateFrom("1950-02-03");
    criteria.setBirthDateTo("1960-01-01");
    criteria.systemNames() = {"A", "B"};
    criteria.setSerialNumber("SN-1");
    criteria.bodyParts() = {"Cardio"};
    criteria.setIncludeTopogram(false);
    criteria.setSpecificCharacterSet("ISO_IR 100");
    return criteria;
}

// One identifier and one document live for the whole test, so a second build in the same test
// shows whether content from the first is left over.
class QueryIdentifierTest : public ::testing::Test {
protected:
    void SetUp() override { SelectSrType(SrType::Ct); }
    void TearDown() override { SelectSrType(SrType::Ct); }

    // Takes the criteria by non-const reference because the build writes today's date into an
    // unset end of the study date range.
    void build(QueryCriteria& criteria) {
        BuildQueryIdentifier(criteria, GetCurrentSrType(), m_identifier, m_document);
    }
    // Looked up afresh on each call, since a node kept from before a rebuild could still show the
    // earlier tree.
    XmlNode criteriaElement() const { return m_document.documentElement().select("Query_Criteria"); }

    DcmDataset m_identifier;
    XmlDocument m_document;
};

TEST_F(QueryIdentifierTest, IdentifierHoldsTheStudyKeysAndTheBirthDateOnlyWhenGiven) {
    const std::vector<DcmTagKey> fixed = {
        DCM_SpecificCharacterSet, DCM_StudyDate,  DCM_QueryRetrieveLevel, DCM_PatientID,
        DCM_PatientSex,           DCM_PatientAge, DCM_StudyInstanceUID};
    std::vector<DcmTagKey> withBirth = fixed;
    // The birth date, tag (0010,0030), sorts between the patient ID (0010,0020) and the sex
    // (0010,0040). The four tags up to the patient ID take positions 0 to 3, so it goes in at 4.
    withBirth.insert(withBirth.begin() + 4, DCM_PatientBirthDate);

    QueryCriteria plain;
    build(plain);
    EXPECT_EQ(tagsOf(m_identifier), fixed);
    EXPECT_EQ(valueOf(m_identifier, DCM_QueryRetrieveLevel), "STUDY");
    // In a DICOM query a key sent with no value matches everything and asks the node to return
    // that attribute.
    EXPECT_EQ(valueOf(m_identifier, DCM_StudyInstanceUID), "");
    EXPECT_EQ(valueOf(m_identifier, DCM_PatientAge), "");

    QueryCriteria full = fullCriteria();
    build(full);
    EXPECT_EQ(tagsOf(m_identifier), withBirth);
}

TEST_F(QueryIdentifierTest, EarlierContentOfTheIdentifierIsRemoved) {
    // Two of these tags are not among the keys of a plain query and must vanish; the other two are
    // and must be overwritten.
    m_identifier.putAndInsertString(DCM_PatientName, "Doe^John");
    m_identifier.putAndInsertString(DCM_PatientBirthDate, "19000101");
    m_identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    m_identifier.putAndInsertString(DCM_PatientID, "old");
    QueryCriteria criteria;
    build(criteria);
    // Seven is the number of fixed keys, without the birth date that these criteria do not give.
    EXPECT_EQ(m_identifier.card(), 7u);
    EXPECT_FALSE(valueOf(m_identifier, DCM_PatientName));
    EXPECT_FALSE(valueOf(m_identifier, DCM_PatientBirthDate));
    EXPECT_EQ(valueOf(m_identifier, DCM_QueryRetrieveLevel), "STUDY");
    EXPECT_EQ(valueOf(m_identifier, DCM_PatientID), "*");
}

TEST_F(QueryIdentifierTest, CriteriaBecomeMatchingKeys) {
    using Setup = std::function<void(QueryCriteria&)>;
    // In the expected column nullopt means the key must be absent, while an empty string means it
    // must be present without a value. An unset birth date is the first kind, an unset gender the
    // second.
    const struct {
        const char* name;
        Setup setup;
        DcmTagKey tag;
        std::optional<std::string> expected;
    } cases[] = {
        {"patient ID empty", [](QueryCriteria&) {}, DCM_PatientID, "*"},
        {"patient ID given", [](QueryCriteria& c) { c.setPatientId("123"); }, DCM_PatientID, "123"},
        {"study dates unset", [](QueryCriteria&) {}, DCM_StudyDate, "-" + today()},
        {"study dates both",
         [](QueryCriteria& c) {
             // Both ends given make a closed range, 20120101-20121231. With the start missing, the
             // text opens with the hyphen; with the end missing, today takes its place, so the
             // study range does not stay open towards the future.
             c.setStudyDateFrom(CalendarDate{2012, 1, 1});
             c.setStudyDateTo(CalendarDate{2012, 12, 31});
         },
         DCM_StudyDate, "20120101-20121231"},
        {"study date from only",
         [](QueryCriteria& c) {
             c.setStudyDateFrom(CalendarDate{2012, 1, 1});
         },
         DCM_StudyDate, "20120101-" + today()},
        {"study date to only",
         [](QueryCriteria& c) {
             c.setStudyDateTo(CalendarDate{2012, 12, 31});
         },
         DCM_StudyDate, "-20121231"},
        {"gender empty", [](QueryCriteria&) {}, DCM_PatientSex, ""},
        {"gender Male", [](QueryCriteria& c) { c.setGender("Male"); }, DCM_PatientSex, "M"},
        {"gender Female", [](QueryCriteria& c) { c.setGender("Female"); }, DCM_PatientSex, "F"},
        {"gender Other", [](QueryCriteria& c) { c.setGender("Other"); }, DCM_PatientSex, "O"},
        {"gender Male & Female", [](QueryCriteria& c) { c.setGender("Male & Female"); }, DCM_PatientSex, ""},
        {"gender All", [](QueryCriteria& c) { c.setGender("All"); }, DCM_PatientSex, ""},
        {"birth dates unset", [](QueryCriteria&) {}, DCM_PatientBirthDate, std::nullopt},
        {"birth from only", [](QueryCriteria& c) { c.setBirthDateFrom("1950-02-03"); }, DCM_PatientBirthDate,
         "19500203-"},
        {"birth to only", [](QueryCriteria& c) { c.setBirthDateTo("1960-01-01"); }, DCM_PatientBirthDate,
         "-19600101"},
        {"birth both",
         [](QueryCriteria& c) {
             // Birth dates are entered as text with hyphens, which must be stripped: 1950-02-03
             // becomes 19500203, leaving the hyphen free as range separator. Unlike the study
             // date, a missing end stays open, as in 19500203-.
             c.setBirthDateFrom("1950-02-03");
             c.setBirthDateTo("1960-01-01");
         },
         DCM_PatientBirthDate, "19500203-19600101"},
        {"character set empty", [](QueryCriteria&) {}, DCM_SpecificCharacterSet, ""},
        {"character set given", [](QueryCriteria& c) { c.setSpecificCharacterSet("ISO_IR 100"); },
         DCM_SpecificCharacterSet, "ISO_IR 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh criteria for each case, while the identifier still holds the previous case's keys;
        // the build has to replace them.
        QueryCriteria criteria;
        c.setup(criteria);
        build(criteria);
        EXPECT_EQ(valueOf(m_identifier, c.tag), c.expected);
    }
}

TEST_F(QueryIdentifierTest, UnsetStudyDateToBecomesTodayInTheCriteria) {
    QueryCriteria criteria;
    build(criteria);
    // ASSERT stops the test here if the date is unset, because the next line dereferences the
    // optional.
    ASSERT_TRUE(criteria.studyDateTo());
    EXPECT_EQ(criteria.studyDateTo()->dicomText(), today());
    EXPECT_FALSE(criteria.studyDateFrom());

    QueryCriteria given;
    // A date that was given must pass through unchanged; only an unset one is replaced by today.
    given.setStudyDateTo(CalendarDate{2012, 12, 31});
    build(given);
    EXPECT_EQ(given.studyDateTo(), (CalendarDate{2012, 12, 31}));
}

TEST_F(QueryIdentifierTest, CriteriaElementCarriesEveryAttributeInOrder) {
    QueryCriteria full = fullCriteria();
    build(full);
    // The system names are joined with a comma, and a topogram switched off is written as N. Dates
    // keep their hyphens here, unlike in the identifier. The character set is set in the criteria
    // but has no attribute.
    const Attributes expected = {
        {"Query_Dicom_Node", "PACS"},
        {"Query_Perform_Phy", "Dr Who"},
        {"Query_Study_Desc", "Chest"},
        {"Query_Date_From", "2012-01-01"},
        {"Query_Date_To", "2012-12-31"},
        {"Query_Patient_Sex", "Female"},
        {"Query_Patient_Birth_From", "1950-02-03"},
        {"Query_Patient_Birth_To", "1960-01-01"},
        {"Query_System_Name", "A,B"},
        {"Query_Serial_Number", "SN-1"},
        {"Query_Patient_ID", "123"},
        {"Query_Body_Part", "Cardio"},
        {"Query_Include_Topo", "N"},
        {"Procedure_reported", "Computed Tomography X-ray"},
        {"Version", "2"},
    };
    EXPECT_EQ(attributesOf(criteriaElement()), expected);
}

TEST_F(QueryIdentifierTest, DocumentIsRebuiltWithOnlyTheAttributesThatApply) {
    QueryCriteria full = fullCriteria();
    build(full);
    // The second build reuses the document filled by the first, so an attribute or element that
    // survived from the full criteria would show below.
    QueryCriteria plain;
    build(plain);

    const XmlNode root = m_document.documentElement();
    EXPECT_EQ(root.elementName(), "root");
    ASSERT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0).elementName(), "Query_Criteria");
    // Empty criteria are left out, except the node name, which is written even when empty. The end
    // date appears although it was not set, because the build fills in today.
    const Attributes expected = {
        {"Query_Dicom_Node", ""},
        {"Query_Date_To", CalendarDate::today().text()},
        {"Query_Include_Topo", "Y"},
        {"Procedure_reported", "Computed Tomography X-ray"},
        {"Version", "2"},
    };
    EXPECT_EQ(attributesOf(root.child(0)), expected);
}

TEST_F(QueryIdentifierTest, ProcedureReportedFollowsTheCurrentType) {
    for (SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
        // The build takes the type from GetCurrentSrType() through the fixture, so the selection
        // has to come before it. TearDown puts Ct back for the tests that follow.
        SelectSrType(type);
        QueryCriteria criteria;
        build(criteria);
        EXPECT_EQ(criteriaElement().attribute("Procedure_reported"), GetReportedNameOf(type));
    }
}

TEST_F(QueryIdentifierTest, LogsTheCriteriaBlock) {
    {
        const LogTail log;
        QueryCriteria full = fullCriteria();
        build(full);
        // The whole text is compared, so the order of the lines and the blank lines around the
        // block count too. The ranges appear in the compact form sent to the node.
        EXPECT_EQ(log.text(), "\n========================================\n"
                              "Starting query...\n"
                              "Query criteria:\n"
                              "Performing physician : Dr Who\n"
                              "Study description: Chest\n"
                              "Patient ID: 123\n"
                              "Date range: 20120101-20121231\n"
                              "Patient sex: Female\n"
                              "Brith range: 19500203-19600101\n"
                              "System name: A,B\n"
                              "Serial number: SN-1\n"
                              "Patient ID: 123\n"
                              "Body part: Cardio\n"
                              "Query criteria end.\n\n");
    }
    {
        // The second build gets a LogTail of its own in a separate scope. Criteria that are not
        // set leave no line, and only the date range remains, since its end is filled with today.
        const LogTail log;
        QueryCriteria plain;
        build(plain);
        EXPECT_EQ(log.text(), "\n========================================\n"
                              "Starting query...\n"
                              "Query criteria:\n"
                              "Date range: -" +
                                  today() +
                                  "\n"
                                  "Query criteria end.\n\n");
    }
}

// The weight and age ranges act only through the report filter: they are in
// the criteria element and the log, never in the identifier.
TEST_F(QueryIdentifierTest, RangesGoToTheElementAndTheLogButNotToTheNode) {
    QueryCriteria plain;
    build(plain);
    // The keys of a query without limits serve as the reference; the build with limits must
    // produce exactly the same tags.
    const std::vector<DcmTagKey> plainTags = tagsOf(m_identifier);

    QueryCriteria ranges;
    ranges.setLimit(QueryCriteria::Limit::WeightFrom, 50);
    ranges.setLimit(QueryCriteria::Limit::WeightTo, 90.5);
    // The lower age limit stays unset, so the log shows -15. That is a range open at the bottom,
    // up to 15, not a negative age.
    ranges.setLimit(QueryCriteria::Limit::AgeTo, 15);
    const LogTail log;
    build(ranges);
    EXPECT_EQ(tagsOf(m_identifier), plainTags);
    // Whole numbers are written without decimals, 50 and not 50.0, while 90.5 keeps its fraction.
    // No Query_Age_From appears, because that limit was not set.
    const Attributes expected = {
        {"Query_Dicom_Node", ""},
        {"Query_Date_To", CalendarDate::today().text()},
        {"Query_Weight_From", "50"},
        {"Query_Weight_To", "90.5"},
        {"Query_Age_To", "15"},
        {"Query_Include_Topo", "Y"},
        {"Procedure_reported", "Computed Tomography X-ray"},
        {"Version", "2"},
    };
    EXPECT_EQ(attributesOf(criteriaElement()), expected);
    // Only the end of the block is searched for, which also pins that weight comes before age and
    // that nothing stands between them and the closing line.
    EXPECT_NE(log.text().find("Weight range: 50-90.5\nAge range: -15\nQuery criteria end.\n"),
              std::string::npos)
        << log.text();
}

} // namespace

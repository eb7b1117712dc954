// The report filter on reports built value by value and on vendor files.
#include "LogTail.h"
#include "TestSupport.h"
#include "extract/DoseReportReader.h"

#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "dose/TopogramRule.h"
#include "model/CreateDoseReport.h"
#include "model/CtDoseReport.h"
#include "model/ReportFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<const char*, const char*>>;

// The helpers build finished reports from label and text pairs, which the tests then pass to
// IsFilteredOut with a QueryCriteria. Filtering can also change a report, since excluded topogram
// rows are taken out of it, so a report should not be reused for a second check without thought.
class ReportFilterTest : public ::testing::Test {
protected:
    void TearDown() override { SelectSrType(SrType::Ct); }

    // Selects the type and leaves it selected, so a test that builds reports of several types ends
    // up with the last one as the current type.
    static std::unique_ptr<DoseReport> report(SrType type, const Values& values) {
        SelectSrType(type);
        auto made = CreateDoseReport(GetCurrentSrType());
        for (auto [label, text] : values)
            made->StoreValue(FindAttributeByName(label, AnyKind), text);
        // Must follow the last value: values are gathered into rows as they arrive, and the filter
        // is meant to see the completed document.
        made->FinishDocument();
        return made;
    }
    static std::unique_ptr<DoseReport> ctReport(Values values) {
        // The filter compares the reported procedure with the type of the report, so each CT
        // report gets a matching one. It stands first so that a test could still replace it with a
        // later value.
        values.insert(values.begin(), {"Procedure reported", "Computed Tomography X-Ray"});
        return report(SrType::Ct, values);
    }
    static std::vector<std::string> protocols(const DoseReport& r) {
        std::vector<std::string> lines;
        r.GetValues(FindAttributeByName("Acquisition Protocol", AnyKind)->GetKey(), lines);
        return lines;
    }
};

TEST_F(ReportFilterTest, MatchPatternIsAWholeValueGlob) {
    // A pattern has to cover the whole value: "12*" refuses "012345" because of the leading 0. "?"
    // stands for exactly one character, so "1?3" refuses "13", and an empty pattern accepts
    // everything. Letters match in either case, but the bytes C4 and E4 stay different, so this
    // folding stops at ASCII.
    struct Case {
        const char* value;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"12345", "12*", true},
        {"012345", "12*", false},
        {"123", "1?3", true},
        {"1a3", "1?3", true},
        {"13", "1?3", false},
        {"abc", "", true},
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"CT CHEST", "*chest*", true},
        {"chest x", "chest*", true},
        {"a chest", "chest*", false},
        {"aXbXc", "a**c", true},
        {"abc", "a*b*c*d", false},
        {"mississippi", "*sip*", true},
        {"\xC4rzte", "\xE4rzte", false},
        {"ab", "abc", false},
    };
    // The "mississippi" case needs a matcher that can go back: "*sip*" first finds "si" at index
    // 3, fails on the following "s", and succeeds only at index 6.
    for (const Case& c : cases)
        EXPECT_EQ(MatchPattern(c.value, c.pattern), c.matches) << c.value << " ~ " << c.pattern;
    // A null on either side never matches, not even with "*", which does accept an empty value.
    EXPECT_FALSE(MatchPattern(nullptr, "*"));
    EXPECT_FALSE(MatchPattern("x", nullptr));
}

TEST_F(ReportFilterTest, ReportTypeIsComparedIgnoringCaseAndDefaultsToCt) {
    QueryCriteria none;
    EXPECT_FALSE(ctReport({{"PatientID", "1"}})->IsFilteredOut(&none));
    // Null criteria are allowed and filter nothing out here.
    EXPECT_FALSE(ctReport({})->IsFilteredOut(nullptr));

    // Without a reported procedure the report is taken for CT, so one made for projection X-ray is
    // refused. The log then names the assumed CT procedure, followed by the patient.
    auto noProcedure = report(SrType::ProjectionXray, {{"PatientID", "P9"}, {"Irradiation Event UID", "1"}});
    LogTail log;
    EXPECT_TRUE(noProcedure->IsFilteredOut(&none));
    EXPECT_TRUE(log.contains("Filtered(Reason:SR type mismatch) Computed Tomography X-ray\n")) << log.text();
    EXPECT_TRUE(log.contains("Filtered PatientID = P9\n")) << log.text();

    auto projection = report(SrType::ProjectionXray, {{"Procedure reported", "Projection X-Ray"}});
    EXPECT_FALSE(projection->IsFilteredOut(&none));
    // Judged by the type it was made for, not by the current one.
    SelectSrType(SrType::Mammography);
    EXPECT_FALSE(projection->IsFilteredOut(&none));
    // The reported procedure fits projection X-ray and that type is selected before the check, but
    // the report was made for mammography, so it is still refused.
    auto mammography = report(SrType::Mammography, {{"Procedure reported", "Projection X-Ray"}});
    SelectSrType(SrType::ProjectionXray);
    EXPECT_TRUE(mammography->IsFilteredOut(&none));
}

// Runs one criterion at a time against a small CT report and checks both the decision and what is
// logged. Accepted reports must log nothing about filtering, and rejected ones must name the
// patient.
TEST_F(ReportFilterTest, CommonCriteriaAcceptAndReject) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*set)(QueryCriteria&);
        Values values;
        bool rejected;
        const char* logLine; // expected when rejected; nullptr: no reason line
    };
    // Missing values are not treated alike. A report without a sex or with an unreadable study
    // date passes, while a missing description, serial number or weight, or an age that cannot be
    // worked out, rejects it. Some of the logged reasons therefore end in a blank value.
    const Case cases[] = {
        {"M&F accepts M",
         [](QueryCriteria& c) { c.setGender("Male & Female"); },
         {{"Gender", "M"}},
         false,
         nullptr},
        {"M&F accepts m",
         [](QueryCriteria& c) { c.setGender("Male & Female"); },
         {{"Gender", "m"}},
         false,
         nullptr},
        {"M&F accepts f",
         [](QueryCriteria& c) { c.setGender("Male & Female"); },
         {{"Gender", "f"}},
         false,
         nullptr},
        {"M&F rejects O",
         [](QueryCriteria& c) { c.setGender("Male & Female"); },
         {{"Gender", "O"}},
         true,
         "Filtered(Reason:Gender mismatch) O\n"},
        {"Female rejects M",
         [](QueryCriteria& c) { c.setGender("Female"); },
         {{"Gender", "M"}},
         true,
         "Filtered(Reason:Gender mismatch) M\n"},
        {"All is not applied",
         [](QueryCriteria& c) { c.setGender("All"); },
         {{"Gender", "O"}},
         false,
         nullptr},
        {"no sex passes", [](QueryCriteria& c) { c.setGender("Other"); }, {}, false, nullptr},
        {"id 12* rejects 012345",
         [](QueryCriteria& c) { c.setPatientId("12*"); },
         {{"PatientID", "012345"}},
         true,
         "Filtered(Reason:Patient ID mismatch) 012345\n"},
        {"id 1?3 accepts 1a3",
         [](QueryCriteria& c) { c.setPatientId("1?3"); },
         {{"PatientID", "1a3"}},
         false,
         nullptr},
        {"last day of range",
         [](QueryCriteria& c) {
             // Both ends of the range are included: 20121231 is accepted with an upper end of
             // 2012-12-31.
             c.setStudyDateFrom(CalendarDate{2012, 1, 1});
             c.setStudyDateTo(CalendarDate{2012, 12, 31});
         },
         {{"StudyDate", "20121231"}},
         false,
         nullptr},
        {"day after range",
         [](QueryCriteria& c) {
             // One day later is already outside. The log prints year, month and day as plain
             // numbers, so 20130101 appears as "2013 1 1".
             c.setStudyDateFrom(CalendarDate{2012, 1, 1});
             c.setStudyDateTo(CalendarDate{2012, 12, 31});
         },
         {{"StudyDate", "20130101"}},
         true,
         "Filtered(Reason:Date range) 2013 1 1\n"},
        {"day before from",
         [](QueryCriteria& c) {
             // An end that is not set leaves the range open on that side, so only the lower one is
             // tested here.
             c.setStudyDateFrom(CalendarDate{2012, 1, 1});
         },
         {{"StudyDate", "20111231"}},
         true,
         "Filtered(Reason:Date range) 2011 12 31\n"},
        {"7-character date passes",
         [](QueryCriteria& c) {
             // Read as a date, "2013011" would lie after the upper end. It is one digit short, so
             // the range is not applied to it.
             c.setStudyDateTo(CalendarDate{2012, 12, 31});
         },
         {{"StudyDate", "2013011"}},
         false,
         nullptr},
        {"birth after to",
         [](QueryCriteria& c) { c.setBirthDateTo("1960-01-01"); },
         {{"PatientsBirthDate", "19600102"}},
         true,
         "Filtered(Reason:Birth range) 1960 1 2\n"},
        {"desc substring",
         [](QueryCriteria& c) { c.setStudyDescription("chest"); },
         {{"StudyDescription", "CT CHEST ROUTINE"}},
         false,
         nullptr},
        {"desc prefix only",
         [](QueryCriteria& c) { c.setStudyDescription("chest*"); },
         {{"StudyDescription", "CT CHEST ROUTINE"}},
         true,
         "Filtered(Reason:Study desc) CT CHEST ROUTINE\n"},
        {"desc missing", [](QueryCriteria& c) { c.setStudyDescription("chest"); }, {}, true, nullptr},
        {"physician",
         [](QueryCriteria& c) { c.setPerformingPhysician("smith"); },
         {{"Performing Physician", "Jones^Ann"}},
         true,
         "Filtered(Reason:performing physician name) Jones^Ann\n"},
        {"serial missing",
         [](QueryCriteria& c) { c.setSerialNumber("42*"); },
         {},
         true,
         "Filtered(Reason:Serial number mismatch)  \n"},
        {"serial match",
         [](QueryCriteria& c) { c.setSerialNumber("42*"); },
         {{"Serial Number", "4217"}},
         false,
         nullptr},
        {"system B*",
         [](QueryCriteria& c) {
             // One matching name is enough: Bx fails "A*" but fits "B*". Cx in the next case fits
             // neither and is rejected.
             c.systemNames() = {"A*", "B*"};
         },
         {{"System Name", "Bx"}},
         false,
         nullptr},
        {"system Cx",
         [](QueryCriteria& c) {
             c.systemNames() = {"A*", "B*"};
         },
         {{"System Name", "Cx"}},
         true,
         "Filtered(Reason:Station Name mismatch) Cx\n"},
        {"weight on the bounds",
         [](QueryCriteria& c) {
             // The bounds are included and compared as numbers, so "80.000000" equals the upper
             // bound of 80. A weight of 0 counts as unknown and is refused further down, even with
             // a lower bound of 0.
             c.setLimit(QueryCriteria::Limit::WeightFrom, 60);
             c.setLimit(QueryCriteria::Limit::WeightTo, 80);
         },
         {{"PatientsWeight", "80.000000"}},
         false,
         nullptr},
        {"weight below from",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::WeightFrom, 60); },
         {{"PatientsWeight", "59.9"}},
         true,
         "Filtered(Reason:Weight range) 59.9\n"},
        {"weight above to",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::WeightTo, 80); },
         {{"PatientsWeight", "86.2"}},
         true,
         "Filtered(Reason:Weight range) 86.2\n"},
        {"weight missing",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::WeightTo, 80); },
         {},
         true,
         "Filtered(Reason:Weight range)  \n"},
        {"weight of 0 is unknown",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::WeightFrom, 0); },
         {{"PatientsWeight", "0"}},
         true,
         "Filtered(Reason:Weight range) 0\n"},
        {"weight unset passes any",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::AgeFrom, 1); },
         {{"PatientsAge", "002Y"}},
         false,
         nullptr},
        {"age from Patient's Age",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::AgeTo, 15); },
         {{"PatientsAge", "016Y"}, {"PatientsBirthDate", "20100101"}, {"StudyDate", "20200101"}},
         true,
         "Filtered(Reason:Age range) 16.00\n"},
        {"age in months",
         [](QueryCriteria& c) {
             // Ages are compared in years, so "011M" is 11/12, about 0.92, and lies between 0 and
             // 1. The stated age goes before the dates: "016Y" is refused by a limit of 15
             // although the dates alone would give 10. Without a stated age the dates decide, and
             // a study one day before the eighteenth birthday gives 17.99, below 18.
             c.setLimit(QueryCriteria::Limit::AgeFrom, 0);
             c.setLimit(QueryCriteria::Limit::AgeTo, 1);
         },
         {{"PatientsAge", "011M"}},
         false,
         nullptr},
        {"age from the dates",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::AgeFrom, 18); },
         {{"PatientsBirthDate", "20020302"}, {"StudyDate", "20200301"}},
         true,
         "Filtered(Reason:Age range) 17.99\n"},
        {"eighteenth birthday",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::AgeFrom, 18); },
         {{"PatientsBirthDate", "20020301"}, {"StudyDate", "20200301"}},
         false,
         nullptr},
        {"age unknown",
         [](QueryCriteria& c) { c.setLimit(QueryCriteria::Limit::AgeTo, 100); },
         {{"PatientsAge", "old"}, {"StudyDate", "20200301"}},
         true,
         "Filtered(Reason:Age range)  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New criteria for each case, so that a limit set by one case does not take part in the
        // next.
        QueryCriteria criteria;
        c.set(criteria);
        // A later value of a header attribute replaces the earlier one.
        Values values{{"PatientID", "PX"}, {"Acquisition Protocol", "Head"}};
        // Appended at the end for that reason: the case with PatientID 012345 is judged by that
        // number and not by PX.
        values.insert(values.end(), c.values.begin(), c.values.end());
        auto r = ctReport(values);
        // A new tail for each case, because accepted cases require that "Filtered" is absent, and
        // lines left by an earlier rejected case would break that check.
        LogTail log;
        EXPECT_EQ(r->IsFilteredOut(&criteria), c.rejected);
        const std::string text = log.text();
        if (c.logLine) {
            EXPECT_NE(text.find(c.logLine), std::string::npos) << text;
        }
        if (c.rejected) {
            EXPECT_NE(text.find("Filtered PatientID = "), std::string::npos) << text;
        }
        // This concerns the missing study description: the report is refused and the patient is
        // logged, but no reason line is written.
        if (c.rejected && !c.logLine) {
            EXPECT_EQ(text.find("Filtered(Reason:"), std::string::npos) << text;
        }
        if (!c.rejected) {
            EXPECT_EQ(text.find("Filtered"), std::string::npos) << text;
        }
    }
}

// For these reasons the patient line is written twice for a CT report. The test pins that down, so
// a change that logs it once will fail here.
TEST_F(ReportFilterTest, SerialAndSystemReasonsLogThePatientTwiceForCt) {
    QueryCriteria criteria;
    criteria.setSerialNumber("1");
    auto r = ctReport({{"PatientID", "P1"}, {"Serial Number", "2"}, {"Acquisition Protocol", "Head"}});
    LogTail log;
    EXPECT_TRUE(r->IsFilteredOut(&criteria));
    const std::string text = log.text();
    const std::size_t first = text.find("Filtered PatientID = P1\n");
    ASSERT_NE(first, std::string::npos) << text;
    // The search goes on one character after the first hit, so the same line cannot be counted
    // twice.
    EXPECT_NE(text.find("Filtered PatientID = P1\n", first + 1), std::string::npos) << text;
}

TEST_F(ReportFilterTest, TopogramRowsAreRemovedWhenExcluded) {
    QueryCriteria criteria;
    criteria.setIncludeTopogram(false);
    // Topograms stand on both sides of the Thorax row and in different case, so the removal has to
    // cope with a first row, a last row and row positions that shift while it runs.
    auto three = ctReport({{"Acquisition Protocol", "Topogram"},
                           {"Acquisition Protocol", "Thorax"},
                           {"Acquisition Protocol", "TOPOGRAM"}});
    LogTail log;
    // The call does two things: it takes the topogram rows out of the report and then accepts the
    // report because a row is left.
    EXPECT_FALSE(three->IsFilteredOut(&criteria));
    EXPECT_EQ(protocols(*three), std::vector<std::string>{"Thorax"});
    const std::string text = log.text();
    const std::size_t first = text.find("Filtered(Reason:It is a Topogram)\n");
    ASSERT_NE(first, std::string::npos);
    // One reason line is written for each removed row, even though the report itself is accepted.
    EXPECT_NE(text.find("Filtered(Reason:It is a Topogram)\n", first + 1), std::string::npos);

    // Nothing is left after the removal, so the whole report is refused. A report that had no rows
    // from the start is refused in the same way.
    EXPECT_TRUE(ctReport({{"Acquisition Protocol", "topogram"}})->IsFilteredOut(&criteria));
    EXPECT_TRUE(ctReport({{"PatientID", "no rows"}})->IsFilteredOut(&criteria));
    criteria.setIncludeTopogram(true);
    // With topograms included the missing rows do not matter, and the same kind of report passes.
    EXPECT_FALSE(ctReport({{"PatientID", "no rows"}})->IsFilteredOut(&criteria));
    auto kept = ctReport({{"Acquisition Protocol", "Topogram"}});
    EXPECT_FALSE(kept->IsFilteredOut(&criteria));
    EXPECT_EQ(protocols(*kept).size(), 1u);
}

TEST_F(ReportFilterTest, ScoutsAreTopogramsByAcquisitionTypeOrProtocol) {
    // Either sign is enough: a constant angle acquisition type or the protocol "topogram", both in
    // any case. The whole text must match, so "Topogram 2" with "Constant Angle Acquisition 2" is
    // not a topogram.
    struct Case {
        const char* protocol;
        const char* acquisitionType;
        bool topogram;
    } cases[] = {
        {"Topogram", "Constant Angle Acquisition", true},
        // GE, Toshiba and Canon name their scouts otherwise.
        {"Scout", "Constant Angle Acquisition", true},
        {"Thorax", "CONSTANT ANGLE ACQUISITION", true},
        {"", "Constant Angle Acquisition", true},
        {"topogram", "Spiral Acquisition", true},
        {"TOPOGRAM", "", true},
        {"Scout", "Spiral Acquisition", false},
        {"Thorax", "Stationary Acquisition", false},
        {"Topogram 2", "Constant Angle Acquisition 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " / " + c.acquisitionType);
        Values values = {{"PatientID", "P1"}};
        // Empty texts are left out instead of stored, so these cases test an attribute that is
        // missing.
        if (*c.protocol)
            values.emplace_back("Acquisition Protocol", c.protocol);
        if (*c.acquisitionType)
            values.emplace_back("CT Acquisition Type", c.acquisitionType);
        // An event value in each case makes sure that there is a row to judge.
        values.emplace_back("Irradiation Event UID", "1.1");
        auto one = ctReport(values);
        // Fatal, because front() on an empty row list would be undefined behaviour.
        ASSERT_FALSE(one->HasNoRows());
        // The cast holds because ctReport builds its reports for the CT type. The reference points
        // into the report, so it must be used before the filter below, which may remove that row.
        const auto& row = static_cast<const CtDoseReport&>(*one).Rows().front();
        EXPECT_EQ(IsTopogramRow(row, SrType::Ct), c.topogram);
        // The hand-over between reports of a series and the criterion use the same rule.
        EXPECT_EQ(one->IsSingleTopogram(), c.topogram);
        EXPECT_EQ(one->FindTopogramRow() != nullptr, c.topogram);
        QueryCriteria criteria;
        criteria.setIncludeTopogram(false);
        LogTail log;
        // Has to come last: with topograms excluded the filter removes the row that the checks
        // above look at.
        EXPECT_EQ(one->IsFilteredOut(&criteria), c.topogram);
        EXPECT_EQ(log.contains("Filtered(Reason:It is a Topogram)\n"), c.topogram) << log.text();
    }
}

TEST_F(ReportFilterTest, VendorCtTopogramsAndBodyParts) {
    SelectSrType(SrType::Ct);
    // Loads a vendor file into a report of the type currently selected, so the selection of CT
    // above must come first. Each call gives a new report, unaffected by earlier filtering.
    auto load = [](const char* name) {
        auto r = CreateDoseReport(GetCurrentSrType());
        EXPECT_TRUE(LoadDoseReportFile(testsupport::rdsrFile(name).string(), *r));
        return r;
    };
    QueryCriteria criteria;
    criteria.setIncludeTopogram(false);
    // Topogram then Thorax; the comments give Thorax to both rows.
    auto continued = load("CT-RDSR-Siemens-Continued-1.dcm");
    // One matching name is enough and case does not count: "THORAX" fits the Thorax rows although
    // "Cardio" fits none.
    criteria.bodyParts() = {"Cardio", "THORAX"};
    EXPECT_FALSE(continued->IsFilteredOut(&criteria));
    EXPECT_EQ(protocols(*continued), std::vector<std::string>{"Thorax"});

    criteria.bodyParts() = {"Head"};
    LogTail log;
    // The file is loaded again because the earlier report has already lost its topogram row.
    EXPECT_TRUE(load("CT-RDSR-Siemens-Continued-1.dcm")->IsFilteredOut(&criteria));
    EXPECT_TRUE(log.contains("Filtered(Reason:Body part mismatch) Thorax\n")) << log.text();
    EXPECT_TRUE(log.contains("Filtered PatientID = ")) << log.text();

    // A report holding nothing but a topogram.
    criteria.bodyParts().clear();
    EXPECT_TRUE(load("CT-RDSR-Siemens-Multi-1.dcm")->IsFilteredOut(&criteria));
    criteria.setIncludeTopogram(true);
    EXPECT_FALSE(load("CT-RDSR-Siemens-Multi-1.dcm")->IsFilteredOut(&criteria));

    // Head and Thorax rows: a Thorax criterion keeps the report.
    auto mixed = ctReport({{"Acquisition Protocol", "A"},
                           {"Comment", "Internal technical scan parameters: Organ Characteristic = Head"},
                           {"Acquisition Protocol", "B"},
                           {"Comment", "Internal technical scan parameters: Organ Characteristic = Thorax"}});
    // A single fitting row keeps the report: row B is Thorax, which makes up for the Head of row
    // A. The report with only a Head row is refused by the same criteria.
    criteria.bodyParts() = {"Thorax"};
    EXPECT_FALSE(mixed->IsFilteredOut(&criteria));
    auto head = ctReport({{"Acquisition Protocol", "A"},
                          {"Comment", "Internal technical scan parameters: Organ Characteristic = Head"}});
    EXPECT_TRUE(head->IsFilteredOut(&criteria));
}

// Weights and ages as the vendors wrote them: "73.000000", "86.2", an empty
// weight, "37Y", and ages only the birth and study dates tell.
TEST_F(ReportFilterTest, VendorWeightsAndAgesAgainstRanges) {
    using Limit = QueryCriteria::Limit;
    // The lists of kept files below have to follow this order, since the names are collected in it
    // and the vectors are compared element by element.
    const char* const kFiles[] = {"RF-RDSR-Philips_Azurion.dcm",     "RF-RDSR-Philips_Allura.dcm",
                                  "RF-RDSR-GE-OECEliteMiniView.dcm", "RF-RDSR-GE.dcm",
                                  "RF-RDSR-Eurocolumbus.dcm",        "Dual-RDSR-RF.dcm"};
    // Each case sets only the limits it names, and a side without a limit stays open. For example,
    // the weight 73.000000 lies between 70 and 80, while 86.2 is too high for that range but fits
    // "from 80". A file whose weight is empty drops out of both weight cases.
    const struct {
        const char* what;
        std::vector<std::pair<Limit, double>> limits;
        std::vector<std::string> kept;
    } cases[] = {
        {"weight 70 to 80 kg",
         {{Limit::WeightFrom, 70}, {Limit::WeightTo, 80}},
         {"RF-RDSR-Philips_Azurion.dcm"}},
        {"weight from 80 kg", {{Limit::WeightFrom, 80}}, {"RF-RDSR-Philips_Allura.dcm"}},
        {"age up to 1 year", {{Limit::AgeTo, 1}}, {"RF-RDSR-Eurocolumbus.dcm"}},
        {"age 29 to 37 years",
         {{Limit::AgeFrom, 29}, {Limit::AgeTo, 37}},
         {"RF-RDSR-Philips_Allura.dcm", "RF-RDSR-GE.dcm"}},
        {"age from 90 years", {{Limit::AgeFrom, 90}}, {"Dual-RDSR-RF.dcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueryCriteria criteria;
        for (auto [which, value] : c.limits)
            ASSERT_TRUE(criteria.setLimit(which, value));
        std::vector<std::string> kept;
        for (const char* name : kFiles) {
            // The type has to be selected before CreateDoseReport, which makes the report for the
            // type it is given.
            SelectSrType(SrType::ProjectionXray);
            auto r = CreateDoseReport(GetCurrentSrType());
            // Fatal, since a report that could not be read might be refused for its missing values
            // and so pass for one that was filtered out correctly.
            ASSERT_TRUE(LoadDoseReportFile(testsupport::rdsrFile(name).string(), *r)) << name;
            if (!r->IsFilteredOut(&criteria))
                kept.push_back(name);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// Both CT criteria are set so that they would refuse a CT report with this single Topogram row.
// The projection report passes them and keeps its row, so neither is applied to this variant.
TEST_F(ReportFilterTest, ProjectionReportsOnlyUseTheCommonCriteria) {
    QueryCriteria criteria;
    criteria.setIncludeTopogram(false);
    criteria.bodyParts() = {"Nothing"};
    auto r = report(SrType::ProjectionXray,
                    {{"Procedure reported", "Projection X-Ray"}, {"Acquisition Protocol", "Topogram"}});
    EXPECT_FALSE(r->IsFilteredOut(&criteria));
    EXPECT_FALSE(r->HasNoRows());
}

} // namespace

// Fixture of the dose-report file tests: CT current, an empty message queue
// before and after, a scratch folder, and reports built value by value.
#pragma once

#include "CenterMessages.h"
#include "TestSupport.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "model/CreateDoseReport.h"
#include "shell/MsgCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// Gives the dose-report file tests a known starting state and builders for reports and sessions.
// Values go by column name into a report, reports go into a session with its criteria, and the
// tests put sessions into a workspace and save it under path(). The builders look names up for the
// report type that is current at the call, so a test for another type selects it before it builds
// anything.
class DoseFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectSrType(SrType::Ct);
        drainMessages();
    }
    // The selected type outlives the test, so a test that switched it must not leave it to the
    // next one.
    void TearDown() override {
        drainMessages();
        SelectSrType(SrType::Ct);
    }

    // Values stored in the given order, as a document walk or the reader does.
    static std::unique_ptr<DoseReport> makeReport(const NamedValues& values,
                                                  const std::string& characterSet = "") {
        std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
        for (const auto& [name, value] : values) {
            const DoseAttribute* attribute = FindAttributeByName(name, AnyKind);
            EXPECT_NE(attribute, nullptr) << name;
            report->StoreValue(attribute, value);
        }
        // Comes after the last StoreValue, once the whole document is in.
        report->FinishDocument();
        report->SetCharacterSet(characterSet);
        return report;
    }

    // A small CT report whose event UID makes it distinct.
    static std::unique_ptr<DoseReport> smallCtReport(int number, const std::string& characterSet = "") {
        // The number goes into the patient ID and the event UID: 3 gives "P3" and a UID ending in
        // ".7.3". Two reports with the same number therefore share their event UID.
        const std::string n = std::to_string(number);
        return makeReport({{"PatientID", "P" + n},
                           {"Procedure reported", "Computed Tomography X-ray"},
                           {"Device Observer Model Name", "SOMATOM"},
                           {"CT Dose Length Product Total", "297.6"},
                           {"Acquisition Protocol", "Thorax"},
                           {"Irradiation Event UID", "1.2.826.0.1.3680043.10.1234.7." + n},
                           {"KVP", "120"}},
                          characterSet);
    }

    static std::unique_ptr<CSessionWrapper> makeSession(const std::string& node,
                                                        std::vector<std::unique_ptr<DoseReport>> reports) {
        // The criteria are in place before the first report is added. The session takes the
        // reports over from the vector, and a refused one fails the test without stopping the
        // loop.
        auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
        QueryCriteria criteria;
        criteria.setDicomNode(node);
        session->setCriteria(criteria);
        for (auto& report : reports)
            EXPECT_TRUE(session->addReport(std::move(report)));
        return session;
    }

    static std::vector<std::unique_ptr<DoseReport>> smallCtReports(int first, int count) {
        std::vector<std::unique_ptr<DoseReport>> reports;
        // The numbers run from first to first + count - 1: first 5 and count 3 give 5, 6 and 7. A
        // count of 0 gives an empty list.
        for (int i = first; i < first + count; ++i)
            reports.push_back(smallCtReport(i));
        return reports;
    }

    // The first line of a column; empty when the column has none.
    static std::string value(const DoseReport& report, const char* name) {
        std::vector<std::string> lines;
        // The name must be a column of the current type, since the lookup result is used
        // unchecked.
        report.GetValues(FindAttributeByName(name, AnyKind)->GetKey(), lines);
        return lines.empty() ? std::string() : lines.front();
    }
    static const DoseReport& report(const SessionManager& workspace, std::size_t session = 0,
                                    std::size_t index = 0) {
        // An index out of range throws instead of reading past the end. The reference is good for
        // as long as the workspace holds the report.
        return *workspace.sessions().at(session)->reports().at(index);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void writeXml(const std::string& name, const std::string& text) const {
        testsupport::writeFile(m_dir / name, text);
    }

    testsupport::ScratchDir m_dir;
};

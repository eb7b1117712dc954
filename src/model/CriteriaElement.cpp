/*
 * Turns the criteria of a query into attributes of one XML element and writes the same choices to
 * the log. Criteria left empty mostly add no attribute, while the node, the end of the study date
 * range, the topogram flag and the version are written regardless. BuildCriteriaElement also
 * changes the criteria it is given: a missing end date becomes today, and what reads them
 * afterwards sees that date. DicomDateRange supplies the range texts, here used for the log.
 */
#include "model/CriteriaElement.h"

#include "config/XmlNode.h"
#include "dose/SrType.h"
#include "shell/Log.h"

#include <string>

// An open end leaves its side of the dash blank: with from alone the text ends in the dash, with
// to alone it begins with it. With neither date the result is empty rather than a lone dash, which
// lets the caller test for no range.
std::string DicomDateRange(const OptionalDate& from, const OptionalDate& to) {
    if (!from && !to)
        return {};
    std::string range;
    if (from)
        range += from->dicomText();
    range += '-';
    if (to)
        range += to->dicomText();
    return range;
}

void BuildCriteriaElement(QueryCriteria& criteria, SrType type, XmlDocument& criteriaDocument) {
    writeLog(0, "\n========================================\n");
    writeLog(0, "Starting query...\n");
    writeLog(0, "Query criteria:\n");

    criteriaDocument.loadXML("<root></root>");
    XmlNode element = criteriaDocument.documentElement().addChildElement(-1, "Query_Criteria");
    element.setAttribute("Query_Dicom_Node", criteria.dicomNode());

    if (!criteria.performingPhysician().empty()) {
        element.setAttribute("Query_Perform_Phy", criteria.performingPhysician());
        writeLog(0, "Performing physician : %s\n", criteria.performingPhysician().c_str());
    }
    if (!criteria.studyDescription().empty()) {
        element.setAttribute("Query_Study_Desc", criteria.studyDescription());
        writeLog(0, "Study description: %s\n", criteria.studyDescription().c_str());
    }

    if (!criteria.patientId().empty())
        writeLog(0, "Patient ID: %s\n", criteria.patientId().c_str());

    if (criteria.studyDateFrom())
        element.setAttribute("Query_Date_From", criteria.dateText(QueryCriteria::Date::StudyFrom));
    // Must come before the end date and the range text are read below. It writes into the caller's
    // criteria, so a query without an end date is fixed to the day it was built; a missing start
    // date stays open.
    if (!criteria.studyDateTo())
        criteria.fillInStudyDateTo(CalendarDate::today());
    element.setAttribute("Query_Date_To", criteria.dateText(QueryCriteria::Date::StudyTo));
    const std::string studyRange = DicomDateRange(criteria.studyDateFrom(), criteria.studyDateTo());
    writeLog(0, "Date range: %s\n", studyRange.c_str());

    if (!criteria.gender().empty()) {
        element.setAttribute("Query_Patient_Sex", criteria.gender());
        writeLog(0, "Patient sex: %s\n", criteria.gender().c_str());
    }

    if (criteria.birthDateFrom())
        element.setAttribute("Query_Patient_Birth_From", criteria.dateText(QueryCriteria::Date::BirthFrom));
    if (criteria.birthDateTo())
        element.setAttribute("Query_Patient_Birth_To", criteria.dateText(QueryCriteria::Date::BirthTo));
    // Unlike the study dates, neither birth date is filled in, so the range can be empty and is
    // then not logged.
    const std::string birthRange = DicomDateRange(criteria.birthDateFrom(), criteria.birthDateTo());
    if (!birthRange.empty())
        writeLog(0, "Brith range: %s\n", birthRange.c_str());

    if (!criteria.systemNames().empty()) {
        const std::string names = criteria.systemNamesText();
        element.setAttribute("Query_System_Name", names);
        writeLog(0, "System name: %s\n", names.c_str());
    }
    if (!criteria.serialNumber().empty()) {
        element.setAttribute("Query_Serial_Number", criteria.serialNumber());
        writeLog(0, "Serial number: %s\n", criteria.serialNumber().c_str());
    }
    if (!criteria.patientId().empty()) {
        element.setAttribute("Query_Patient_ID", criteria.patientId());
        writeLog(0, "Patient ID: %s\n", criteria.patientId().c_str());
    }
    // Tested as text, unlike the system names: a list of one empty item writes nothing.
    const std::string bodyParts = criteria.bodyPartsText();
    if (!bodyParts.empty()) {
        element.setAttribute("Query_Body_Part", bodyParts);
        writeLog(0, "Body part: %s\n", bodyParts.c_str());
    }

    // Neither range reaches the node: they act through the report filter.
    using Limit = QueryCriteria::Limit;
    // One row per range, holding its attribute names, its limits and its log format, so that
    // weight and age go through the same steps.
    const struct {
        const char* fromName;
        const char* toName;
        Limit from;
        Limit to;
        const char* logLine;
    } ranges[] = {
        {"Query_Weight_From", "Query_Weight_To", Limit::WeightFrom, Limit::WeightTo, "Weight range: %s\n"},
        {"Query_Age_From", "Query_Age_To", Limit::AgeFrom, Limit::AgeTo, "Age range: %s\n"}};
    for (const auto& range : ranges) {
        const std::string from = criteria.limitText(range.from);
        const std::string to = criteria.limitText(range.to);
        if (!from.empty())
            element.setAttribute(range.fromName, from);
        if (!to.empty())
            element.setAttribute(range.toName, to);
        // One limit is enough for a log line: a weight from 50 with no upper limit logs "50-" and
        // sets Query_Weight_From alone. The joined string is a temporary that lives until writeLog
        // returns, so its c_str is valid for the call.
        if (!from.empty() || !to.empty())
            writeLog(0, range.logLine, std::string(from).append("-").append(to).c_str());
    }

    element.setAttribute("Query_Include_Topo", criteria.includeTopogram() ? "Y" : "N");
    // A type without a reported name leaves the attribute out instead of writing it empty.
    const std::string reportedName = GetReportedNameOf(type);
    if (!reportedName.empty())
        element.setAttribute("Procedure_reported", reportedName);
    element.setAttribute("Version", "2");

    writeLog(0, "Query criteria end.\n\n");
}

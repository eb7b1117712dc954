// The sheets of rows an export writes, made from the reports of a workspace:
// the CT summary (one row per report), the details (one row per line of an
// irradiation event) and the accumulated records of projection and
// mammography reports.
#pragma once

#include "dose/AttributeList.h"
#include "dose/DoseUnit.h"
#include "dose/SrType.h"
#include "export/ExportTable.h"

#include <string>
#include <vector>

class DoseReport;
class Workspace;

class DoseTables {
public:
    // [in] workspace: must outlive the tables made here and stay unchanged.
    // [in] displayed: the configured columns of the type, in their order.
    // [in] units: the unit of each dimension the sheets show; must outlive the tables.
    // [in] testPatients: reports whose Patient ID matches one of these patterns are left out.
    DoseTables(const Workspace& workspace, SrType type, const AttributeList& displayed,
               const UnitChoice& units, const std::vector<std::string>& testPatients = {});

    ExportTable summary() const;
    // A line per part of an event (at least one per event): the part's
    // values on it, the event's on its first line, the report's on every
    // line. A report without events gives one line of its own values.
    ExportTable details() const;
    ExportTable accumulated() const;

    // The number the Details and Accumulated sheets give the first report (1 unless the
    // workspace is a later part of the reports).
    void numberReportsFrom(std::size_t first) { m_firstNumber = first; }

    const std::vector<const DoseReport*>& reports() const { return m_reports; }
    SrType type() const { return m_type; }
    // Reports left out as test patients.
    int testPatientReports() const { return m_testPatientReports; }

    // How a dictionary entry's values are best held in a cell.
    static ExportColumn::Type columnTypeOf(const DoseAttribute& attribute);
    // The sheet column of a dictionary entry.
    ExportColumn columnOf(const DoseAttribute& attribute) const;

private:
    std::vector<const DoseAttribute*> displayedOf(bool accumulatedSheet) const;
    std::vector<ExportColumn> columnsFor(const char* first, const char* second,
                                         const std::vector<const DoseAttribute*>& displayed) const;

    std::vector<const DoseReport*> m_reports; // in workspace order; owned by the workspace
    SrType m_type;
    std::vector<const DoseAttribute*> m_displayed;
    const UnitChoice* m_units;
    int m_testPatientReports = 0;
    std::size_t m_firstNumber = 1;
};

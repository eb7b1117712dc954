// The sheets of rows an export writes, made from the reports of a workspace:
// the CT summary (one row per report), the details (one row per line of an
// irradiation event) and the accumulated records of projection and
// mammography reports.
#pragma once

#include "dose/AttributeList.h"
#include "dose/DoseUnit.h"
#include "dose/SrType.h"
#include "export/ExportTable.h"

#include <vector>

class DoseReport;
class SessionManager;

class DoseTables {
public:
    // [in] workspace: must outlive the tables made here and stay unchanged.
    // [in] displayed: the configured columns of the type, in their order.
    // [in] units: the unit of each dimension the sheets show; must outlive the tables.
    DoseTables(const SessionManager& workspace, SrType type, const AttributeList& displayed,
               const UnitChoice& units);

    ExportTable summary() const;
    // A line per part of an event (at least one per event): the part's
    // values on it, the event's on its first line, the report's on every
    // line. A report without events gives one line of its own values.
    ExportTable details() const;
    ExportTable accumulated() const;

    const std::vector<const DoseReport*>& reports() const { return m_reports; }
    SrType type() const { return m_type; }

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
};

// The report filter: every report offered to a result set is judged against
// the set's query criteria; each rejection logs its reason.
#pragma once

class DoseReport;
class QueryCriteria;

// Whole-value glob: "*" any run (also none), "?" one character; ASCII
// letters compared without case. An empty pattern matches every value; a
// missing value or pattern matches nothing.
bool MatchPattern(const char* value, const char* pattern);

// False when the report's "Procedure reported" names another type than the
// one the report was made for (a report naming none counts as CT), with a log line.
bool HoldsItsSrType(const DoseReport& report);

// The criteria every report type shares, in a fixed order, stopping at the
// first rejection; true when rejected. A set weight or age bound rejects a
// report whose weight or age cannot be told.
bool CheckCommonCriteria(const DoseReport& report, const QueryCriteria& criteria);

// Turns a result set's criteria into the Query_Criteria element that is saved in front of its
// reports, and logs them as the criteria of a search.
#pragma once

#include "config/XmlDocument.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"

#include <string>

// [in,out] criteria: an unset study date-to becomes today, so a set's criteria always carry
//          one once its element exists (Update starts the next search there).
// [out] criteriaDocument: reset to <root> holding one Query_Criteria element.
// Logs the criteria block.
// type: the report type the element names.
void BuildCriteriaElement(QueryCriteria& criteria, SrType type, XmlDocument& criteriaDocument);

// DICOM range matching (PS3.4 C.2.2.2.5): "from-to", "from-" or "-to"; empty for neither.
std::string DicomDateRange(const OptionalDate& from, const OptionalDate& to);

// Turns a session's criteria into its study-level C-FIND identifier.
#pragma once

#include "config/XmlDocument.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"

class DcmDataset;

// [out] identifier: emptied, then filled with the study-level keys. Logs nothing: the
//       criteria element's builder logs the criteria.
void FillQueryIdentifier(const QueryCriteria& criteria, DcmDataset& identifier);
// Both at once: BuildCriteriaElement, then FillQueryIdentifier.
void BuildQueryIdentifier(QueryCriteria& criteria, SrType type, DcmDataset& identifier,
                          XmlDocument& criteriaDocument);

// Turns a session's criteria into its study-level C-FIND identifier and the
// Query_Criteria element that is saved in front of its reports.
#pragma once

#include "config/XmlDocument.h"
#include "dose/QueryCriteria.h"

class DcmDataset;

// [in,out] criteria: an unset study date-to becomes today, so a session's
//          criteria always carry one once its identifier exists (Update
//          starts the next search there).
// [out] identifier: emptied, then filled with the study-level keys.
// [out] criteriaDocument: reset to <root> holding one Query_Criteria element.
// Logs the criteria block.
void BuildQueryIdentifier(QueryCriteria& criteria, DcmDataset& identifier, XmlDocument& criteriaDocument);

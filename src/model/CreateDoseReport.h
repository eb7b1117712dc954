// The report factory: the variant of a report type.
#pragma once

#include "model/DoseReport.h"

#include <memory>

// Nothing, and a log line, when the type is outside the table.
std::unique_ptr<DoseReport> CreateDoseReport(SrType type);

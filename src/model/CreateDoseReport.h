// The report factory: the variant of the current report type.
#pragma once

#include "model/DoseReport.h"

#include <memory>

// Nothing, and a log line, when the current type is outside the table.
std::unique_ptr<DoseReport> CreateDoseReport();

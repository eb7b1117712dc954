/*
 * Picks the report class for a type: CT has its own, projection X-ray and mammography share one,
 * and None or a value outside the enumeration gives null after a log line, so callers must test
 * the result.
 */
#include "model/CreateDoseReport.h"

#include "model/CtDoseReport.h"
#include "model/ProjectionDoseReport.h"
#include "shell/Log.h"

std::unique_ptr<DoseReport> CreateDoseReport(SrType type) {
    switch (type) {
    case SrType::Ct:
        return std::make_unique<CtDoseReport>(type);
    case SrType::ProjectionXray:
    case SrType::Mammography:
        return std::make_unique<ProjectionDoseReport>(type);
    case SrType::None:
        break;
    }
    writeLog(1, "Unkown SR report type detected!\n");
    return nullptr;
}

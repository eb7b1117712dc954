#include "model/CreateDoseReport.h"

#include "model/CtDoseReport.h"
#include "model/ProjectionDoseReport.h"
#include "shell/Log.h"

std::unique_ptr<DoseReport> CreateDoseReport() {
    switch (GetCurrentSrType()) {
    case SrType::Ct:
        return std::make_unique<CtDoseReport>();
    case SrType::ProjectionXray:
    case SrType::Mammography:
        return std::make_unique<ProjectionDoseReport>();
    case SrType::None:
        break;
    }
    writeLog(1, "Unkown SR report type detected!\n");
    return nullptr;
}

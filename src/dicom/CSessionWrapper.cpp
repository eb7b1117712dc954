/*
 * Runs a dose report search in two stages: a C-FIND that fills the series list, then a C-MOVE for
 * the series left in it. StudySeriesQuery and SeriesMove are short-lived helpers working on this
 * object, so the lists, criteria and cancel flag of the result set are the state they share.
 * query() has to come before move(), which works through the list it leaves; run() keeps that
 * order. Progress and outcomes go to the message center, when there is one.
 */
#include "dicom/CSessionWrapper.h"

#include "dicom/QueryIdentifier.h"
#include "dicom/SeriesMove.h"
#include "dicom/StudySeriesQuery.h"
#include "dicom/TagKey.h"
#include "extract/DoseReportReader.h"
#include "model/CtDoseReport.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>

CSessionWrapper::CSessionWrapper(SrType type)
    : ResultSet(type), m_identifier(std::make_unique<DcmDataset>()) {}

// Defined here because destroying the unique_ptr needs the complete DcmDataset, which the header
// only declares.
CSessionWrapper::~CSessionWrapper() = default;

bool CSessionWrapper::addReportFromFile(const std::string& path) {
    // Read into a separate report, so a failed read leaves the set unchanged.
    auto report = std::make_unique<CtDoseReport>(type());
    if (!LoadDoseReportFile(path, *report))
        return false;
    addUnfiltered(std::move(report));
    return true;
}

// The reference is to a member: the next call overwrites what an earlier caller still holds.
DcmDataset& CSessionWrapper::identifier() {
    FillQueryIdentifier(criteria(), *m_identifier);
    return *m_identifier;
}

bool CSessionWrapper::find(const std::string& ownAeTitle, int timeoutSeconds) {
    return StudySeriesQuery(*this).run(ownAeTitle, timeoutSeconds);
}

int CSessionWrapper::query(const std::string& ownAeTitle, int timeoutSeconds) {
    // For an Update of a cancelled session these are the series it already holds.
    std::vector<KeyMap> known;
    known.swap(seriesList());
    studyList().clear();
    // Cleared up front so that a failed or empty find leaves no earlier request standing.
    setRequestedSeries({});
    if (!find(ownAeTitle, timeoutSeconds))
        return 0;

    if (!known.empty() && !seriesList().empty()) {
        std::set<std::string> knownUids;
        for (const KeyMap& series : known)
            knownUids.insert(series.get(KeyOf(DCM_SeriesInstanceUID)));
        // With A and B known and B and C found, only C stays to be retrieved.
        seriesList().erase(std::remove_if(seriesList().begin(), seriesList().end(),
                                          [&knownUids](const KeyMap& series) {
                                              return knownUids.count(
                                                         series.get(KeyOf(DCM_SeriesInstanceUID))) != 0;
                                          }),
                           seriesList().end());
    }

    const int count = static_cast<int>(seriesList().size());
    MsgCenter* center = MsgCenter::instance();
    if (center)
        center->post(event::WorkTotal{count});
    if (count > 0) {
        writeLog(1, "Total dose reports: ( %d )!\n", count);
        std::set<std::string> requested;
        // The set folds repeated UIDs together, while the count is the list's length, so the count
        // can be the larger.
        for (const KeyMap& series : seriesList())
            requested.insert(series.get(KeyOf(DCM_SeriesInstanceUID)));
        setRequestedSeries(std::move(requested));
        return count;
    }
    writeLog(1, "No dose reports found!\n\n\n");
    if (center) {
        center->post(event::ProgressEnd{});
        if (isUpdate())
            center->post(event::NoNewReportFound{});
        else
            center->post(event::NoReportFound{});
    }
    return 0;
}

int CSessionWrapper::move(const std::string& ownAeTitle, int timeoutSeconds) {
    return SeriesMove(*this).run(ownAeTitle, timeoutSeconds);
}

int CSessionWrapper::run(const std::string& ownAeTitle, int timeoutSeconds) {
    beginRun();
    // query() moves the series list aside as the known series.
    if (query(ownAeTitle, timeoutSeconds) == 0)
        return 0;
    // Skipped when the query gives 0, because a move with an empty list returns 1, which would
    // read as one moved series.
    return move(ownAeTitle, timeoutSeconds);
}

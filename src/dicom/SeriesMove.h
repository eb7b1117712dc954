// The retrieve of one session: each series of its series list moved with its own C-MOVE to
// Velora's AE title, on one association to the session's node, stopping at a cancel between
// series or at the first failure. A node that gives up a series when our SCP refuses one of
// its objects gets the series' remaining reports asked for one by one.
#pragma once

#include "dicom/Association.h"
#include "model/KeyMap.h"

#include <dcmtk/dcmnet/dimse.h>

#include <string>

class CSessionWrapper;

class SeriesMove {
public:
    // [in,out] session: gives the node, the series list (emptied once the loop ran) and the
    //          cancel flag; the storage SCP adds the reports to it meanwhile.
    explicit SeriesMove(CSessionWrapper& session) : m_session(session) {}
    SeriesMove(const SeriesMove&) = delete;
    SeriesMove& operator=(const SeriesMove&) = delete;

    // [in] ownAeTitle: calling AE title and move destination; [in] timeoutSeconds: the
    // association and DIMSE time-out. The number of series moved (1 for an empty list, where
    // nothing is sent); 0 when the association failed or a response carried a failure status.
    int run(const std::string& ownAeTitle, int timeoutSeconds);

private:
    // Network, parameters, the FIND and MOVE contexts and the request; false once a step failed.
    bool open(const std::string& ownAeTitle, int timeoutSeconds);
    // The loop over the series; returns the moved count and leaves the last condition and
    // status behind.
    int moveAll(const std::string& ownAeTitle, int timeoutSeconds);

    // One C-MOVE of the identifier; leaves its condition in m_lastCondition and returns its
    // final status; refused tells whether our SCP refused a data set meanwhile.
    DIC_US moveIdentifier(T_DIMSE_C_MoveRQ& request, DcmDataset& identifier, int timeoutSeconds,
                          bool& refused);
    // After a node gave up a series at a data set our SCP refused: the series' instances are
    // looked up at IMAGE level and its SR instances not yet received are moved one by one.
    void moveRemainingReports(const KeyMap& series, T_DIMSE_C_MoveRQ& request, int timeoutSeconds);

    static void onResponse(void* data, T_DIMSE_C_MoveRQ* request, int responseCount,
                           T_DIMSE_C_MoveRSP* response);

    CSessionWrapper& m_session;
    Association m_association;
    T_ASC_PresentationContextID m_contextId = 0;
    T_ASC_PresentationContextID m_findContextId = 0; // 0 when the node accepted no FIND
    OFCondition m_lastCondition = EC_Normal;
    // Success (0) as long as no final response said otherwise.
    DIC_US m_lastStatus = STATUS_Success;
};

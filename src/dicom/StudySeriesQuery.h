// The two-level C-FIND of one session: the study query built from its criteria, then a query
// for the SR series of each study found, all on one association to the session's node.
#pragma once

#include "dicom/Association.h"

#include <dcmtk/dcmnet/dimse.h>

#include <string>

class CSessionWrapper;
class DcmDataset;

class StudySeriesQuery {
public:
    // [in,out] session: gives the node, criteria and identifier; its study list is filled and
    //          emptied again, found series are appended to its series list.
    explicit StudySeriesQuery(CSessionWrapper& session) : m_session(session) {}
    StudySeriesQuery(const StudySeriesQuery&) = delete;
    StudySeriesQuery& operator=(const StudySeriesQuery&) = delete;

    // [in] ownAeTitle: calling AE title; [in] timeoutSeconds: connect, network and DIMSE
    // time-out. True when both levels completed; a failure that ends the find has been posted
    // once as message 110, except a FIND context the node did not accept (logged only).
    bool run(const std::string& ownAeTitle, int timeoutSeconds);

private:
    using FindCallback = void (*)(void*, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset*);

    // Both levels, on the association open() requested; false once one failed.
    bool runLevels(const std::string& ownAeTitle, int timeoutSeconds);
    // Network, parameters, the FIND context and the request; false once a step failed.
    bool open(const std::string& ownAeTitle, int timeoutSeconds);
    // One C-FIND with m_request; a failed condition is posted and gives false.
    bool find(DcmDataset& identifier, FindCallback callback, int timeoutSeconds);

    static void onStudy(void* data, T_DIMSE_C_FindRQ* request, int responseCount, T_DIMSE_C_FindRSP* response,
                        DcmDataset* identifier);
    static void onSeries(void* data, T_DIMSE_C_FindRQ* request, int responseCount,
                         T_DIMSE_C_FindRSP* response, DcmDataset* identifier);

    CSessionWrapper& m_session;
    Association m_association;
    T_ASC_PresentationContextID m_contextId = 0;
    // One request for every level; each find takes the next message ID into it.
    T_DIMSE_C_FindRQ m_request{};
    // SR series found by this query (the session's list may hold earlier ones).
    int m_seriesFound = 0;
};

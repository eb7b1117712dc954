// The storage SCP thread: listens on the own port for the manager's life,
// answers C-ECHO and hands every C-STORE data set to the running session.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <functional>
#include <string>

class SessionManager;

class StorageScp {
public:
    // What the SCP thread tells a listener (the listen command prints it);
    // both are called on the SCP thread and either may be empty.
    struct Observer {
        // After each association request. accepted is false for a wrong
        // called AE title; storageAllowed tells whether storage contexts were
        // accepted besides Verification.
        std::function<void(const std::string& callingAeTitle, const std::string& calledAeTitle, bool accepted,
                           bool storageAllowed)>
            association;
        // After each received data set, with its Patient ID and Series
        // Instance UID; kept tells whether the running session kept it.
        std::function<void(const std::string& patientId, const std::string& seriesUid, bool kept)> report;
    };

    // The manager must outlive run(): it joins the thread before it dies.
    explicit StorageScp(SessionManager& manager);

    // The thread body. Returns when an idle poll finds the manager's exit
    // event set, or at once after posting message 111 (port taken) or 110
    // (network set-up failed).
    void run();

    // The store provider's callback; callbackData is the StorageScp. Copies
    // the received data set, writes a trace copy when the trace switch is
    // on, offers the copy to the manager and answers by what became of it.
    static void StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                                 T_DIMSE_C_StoreRQ* request, char* imageFileName, DcmDataset** imageDataSet,
                                 T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail);

    // Data sets answered with a refusal so far, by every SCP of the process: a retrieve tells
    // by it that a failed sub-operation was our own refusal.
    static unsigned refusals() { return s_refusals.load(); }

private:
    static std::atomic<unsigned> s_refusals;

    // Serves one association; DUL_NOASSOCIATIONREQUEST when none arrived
    // within the poll time.
    OFCondition acceptAssociation(T_ASC_Network* network);
    // Runs until the peer releases or aborts, a command fails or times out,
    // or the exit event is seen while waiting for a command.
    OFCondition processCommands(T_ASC_Association* association);
    OFCondition store(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                      T_DIMSE_C_StoreRQ& request);
    // The C-STORE response status for the data set.
    DIC_US received(DcmDataset& dataset);

    SessionManager& m_manager;
    // Taken when the thread starts: the observer is fixed before start.
    Observer m_observer;
};

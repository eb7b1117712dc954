// The storage SCP: listens on the own port for the manager's life, answers
// C-ECHO and hands every C-STORE data set to the running session. A few
// association threads share the port, so that one slow or silent peer holds
// only its own thread.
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
    // What the SCP tells a listener (the listen command prints it); called
    // on the association threads, possibly at once; any may be empty.
    struct Observer {
        // After each association request. accepted is false for a wrong
        // called AE title; storageAllowed tells whether storage contexts were
        // accepted besides Verification.
        std::function<void(const std::string& callingAeTitle, const std::string& calledAeTitle, bool accepted,
                           bool storageAllowed)>
            association;
        // After each received data set, with its Patient ID and Series
        // Instance UID; kept tells whether it was kept.
        std::function<void(const std::string& patientId, const std::string& seriesUid, bool kept)> report;
        // Called for each data set the running session kept, with the file
        // holding it as received, before the sender is answered; false (no
        // copy could be made) turns the answer into a refusal.
        std::function<bool(const std::string& receivedFile, const std::string& sopInstanceUid)> keep;
    };

    // Associations served at once; a further caller waits in the listen
    // backlog until one ends.
    static constexpr int kAssociationThreads = 4;

    // The manager must outlive run(): it joins the thread before it dies.
    explicit StorageScp(SessionManager& manager);

    // The listening thread's body. Returns when the association threads have
    // seen the manager's exit event, or at once after posting message 111
    // (port taken) or 110 (network set-up failed).
    void run();

    // One received data set, in the file the toolkit wrote it to: checked
    // before it is parsed, refused (0xA900) when its SOP Class or Instance
    // UID is not the command's, offered to the manager, kept by the
    // observer; returns the C-STORE response status.
    DIC_US receivedFile(const std::string& path, const std::string& commandClassUid,
                        const std::string& commandInstanceUid);

    // Data sets answered with a refusal so far, by every SCP of the process: a retrieve tells
    // by it that a failed sub-operation was our own refusal.
    static unsigned refusals() { return s_refusals.load(); }

private:
    static std::atomic<unsigned> s_refusals;

    // The body of each association thread.
    void serve(T_ASC_Network* network);
    // Serves one association; DUL_NOASSOCIATIONREQUEST when none arrived
    // within the poll time.
    OFCondition acceptAssociation(T_ASC_Network* network);
    // Runs until the peer releases or aborts, a command fails, times out or
    // does not fit its presentation context, or the exit event is seen while
    // waiting for a command.
    OFCondition processCommands(T_ASC_Association* association, const std::string& callingTitle);
    OFCondition store(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                      T_DIMSE_C_StoreRQ& request);
    static void StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                                 T_DIMSE_C_StoreRQ* request, char* imageFileName, DcmDataset** imageDataSet,
                                 T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail);

    SessionManager& m_manager;
    // Taken when the thread starts: the observer is fixed before start.
    Observer m_observer;
    int m_timeoutSeconds;
};

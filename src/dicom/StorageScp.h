// The storage SCP: listens on the own port for the manager's life, answers
// C-ECHO and hands every checked C-STORE data set to its store handler. One thread
// accepts connections and waits for their association requests (5 s at
// most, whatever the time-out); a pool of association threads serves the
// requests that have arrived whole, so that idle or stalled peers cannot
// hold up a good one. A peer address holds a limited number of connections,
// and a peer inside one data set for longer than the time-out is dropped.
#pragma once

#include "dicom/StorageObserver.h"
#include "dicom/StoreHandler.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SessionManager;

class StorageScp {
public:
    using Observer = StorageObserver;

    // The longest wait for an association request after a peer connects.
    static constexpr int kAssociationRequestSeconds = 5;
    // Threads of a running SCP: the accepting one and the pool
    // (AppConfig::maxAssociations()).
    static int threadCount();

    // The manager gives the settings (port, time-out, titles, observer, exit event); the
    // handler receives the data sets (the manager itself when none is given). Both must
    // outlive run(): the manager joins the thread before it dies.
    explicit StorageScp(SessionManager& manager);
    StorageScp(SessionManager& manager, StoreHandler& handler);

    // The accepting thread's body. Returns when the manager's exit event is
    // set and the pool has ended, or at once after posting message 111
    // (port taken) or 110 (network set-up failed).
    void run();

    // One received data set, in the file the toolkit wrote it to: checked
    // before it is parsed, refused (0xA900) when its SOP Class or Instance
    // UID is not the command's, handed to the store handler with the
    // caller's AE title, kept by the observer; returns the C-STORE response
    // status.
    DIC_US receivedFile(const std::string& path, const std::string& commandClassUid,
                        const std::string& commandInstanceUid, const std::string& callingAeTitle = {});

    // Data sets answered with a refusal so far, by every SCP of the process: a retrieve tells
    // by it that a failed sub-operation was our own refusal.
    static unsigned refusals() { return s_refusals.load(); }

private:
    struct Connection {
        int socket = -1;
        std::string address;
        std::chrono::steady_clock::time_point since;
        bool partial = false; // part of the request has arrived
    };
    // What the accepting thread and the pool share, under m_lock.
    struct Pool {
        std::deque<Connection> ready;          // association request arrived whole
        std::map<std::string, int> perAddress; // open connections by peer address
        // By socket: when the data set being received began, and from whom.
        std::map<int, std::pair<std::chrono::steady_clock::time_point, std::string>> inDataSet;
        bool stopping = false;
    };
    static std::atomic<unsigned> s_refusals;
    // What the toolkit's store callback is given: the SCP and the association's caller.
    struct StoreContext {
        StorageScp* scp;
        std::string callingTitle;
    };

    // The body of each association thread.
    void serve(T_ASC_Network* network);
    // Accepts what waits on the listening socket; refuses a peer address
    // over its limit.
    void acceptConnections(int listenSocket, std::vector<Connection>& pending);
    // Moves the connections whose request arrived whole to the pool and
    // closes those that sent something else, closed or waited too long.
    void sortPending(std::vector<Connection>& pending);
    // Drops peers inside a data set for longer than the time-out.
    void dropStalled();
    void release(const std::string& address);
    // Serves one association on the connection, whose request is waiting.
    OFCondition acceptAssociation(T_ASC_Network* network, const Connection& connection);
    // Runs until the peer releases or aborts, a command fails, times out or
    // does not fit its presentation context, or the exit event is seen while
    // waiting for a command.
    OFCondition processCommands(T_ASC_Association* association, const std::string& callingTitle,
                                const Connection& connection);
    OFCondition store(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                      T_DIMSE_C_StoreRQ& request, const Connection& connection,
                      const std::string& callingTitle);
    static void StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                                 T_DIMSE_C_StoreRQ* request, char* imageFileName, DcmDataset** imageDataSet,
                                 T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail);

    SessionManager& m_manager;
    StoreHandler& m_handler;
    // Taken when the thread starts: the observer is fixed before start.
    Observer m_observer;
    int m_timeoutSeconds;
    int m_poolSize;
    int m_perPeer;
    std::mutex m_lock;
    std::condition_variable m_readyChanged;
    Pool m_pool; // guarded by m_lock
};

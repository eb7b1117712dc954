#include "dicom/StorageScp.h"

#include "config/AppConfig.h"
#include "dicom/NetworkErrorText.h"
#include "dicom/PortProbe.h"
#include "dicom/SessionManager.h"
#include "extract/EncodedDataSetCheck.h"
#include "model/ReportFilter.h"
#include "shell/AppFolders.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "shell/SystemError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr long kMaxPduSize = 16384;
constexpr int kPollSeconds = 1;
constexpr const char* kVersionName = "VeloraV1";

// C-STORE refusals (PS3.7 C.1.4 and PS3.4 B.2.3).
constexpr DIC_US kStatusSopClassNotSupported = 0x0122;
constexpr DIC_US kStatusNotAuthorized = 0x0124;
constexpr DIC_US kStatusOutOfResources = 0xA700;
constexpr DIC_US kStatusDataSetDoesNotMatch = 0xA900;
constexpr DIC_US kStatusCannotUnderstand = 0xC000;

// Explicit LE first: the SR is written to disk in it unchanged.
const char* kTransferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                   UID_BigEndianExplicitTransferSyntax,
                                   UID_LittleEndianImplicitTransferSyntax};
constexpr int kTransferSyntaxCount = 3;
const char* kVerification[] = {UID_VerificationSOPClass};

// Makes copies written in the same second distinct; never reset.
std::atomic<int> copyCounter{0};

// A UID from the peer as a log line may quote it: control characters and
// bytes outside ASCII as \xNN.
std::string escapedForLog(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Leading and trailing blanks of an AE title are not significant (PS3.5 6.2).
std::string trimmed(const char* text) {
    std::string value(text);
    const auto first = value.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

std::string stringOf(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFString(tag, value).bad())
        return {};
    return value.c_str();
}

// True when the peer proposed anything besides Verification.
bool proposesStorage(T_ASC_Parameters* parameters) {
    const int count = ASC_countPresentationContexts(parameters);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(parameters, i, &context).good() &&
            std::string(context.abstractSyntax) != UID_VerificationSOPClass)
            return true;
    }
    return false;
}

// ReceivedSR/<month>_<day>/<hour>_<minute>_<second>___<counter>.dsr in the
// data folder; any failure only costs the copy.
void writeTraceCopy(DcmDataset& dataset) {
    try {
        DcmFileFormat file(&dataset);
        const std::string folder = dataFolder() + "ReceivedSR";
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char day[32];
        std::snprintf(day, sizeof day, "/%d_%d", local.tm_mon + 1, local.tm_mday);
        std::error_code ignored;
        std::filesystem::create_directories(folder + day, ignored);
        const int counter = ++copyCounter;
        char name[64];
        std::snprintf(name, sizeof name, "/%d_%d_%d___%d.dsr", local.tm_hour, local.tm_min, local.tm_sec,
                      counter);

        // The toolkit writes its own version name into any meta header it
        // updates, so the header is completed first and then left alone.
        if (file.validateMetaInfo(EXS_LittleEndianExplicit, EWM_createNewMeta).bad())
            return;
        DcmMetaInfo* meta = file.getMetaInfo();
        if (meta->putAndInsertString(DCM_ImplementationVersionName, kVersionName).bad() ||
            meta->computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit,
                                               EET_ExplicitLength)
                .bad())
            return;
        file.saveFile((folder + day + name).c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                      EGL_recalcGL, EPD_withoutPadding, 0, 0, EWM_dontUpdateMeta);
    } catch (...) {
    }
}

DIC_US statusOf(StoreHandler::Outcome outcome) {
    switch (outcome) {
    case StoreHandler::Outcome::Kept:
        return STATUS_Success;
    case StoreHandler::Outcome::NotDoseReport:
        return kStatusSopClassNotSupported;
    case StoreHandler::Outcome::NotRequested:
        break;
    }
    return kStatusNotAuthorized;
}

int listeningSocketOf(T_ASC_Network* network) {
    auto* key = reinterpret_cast<PRIVATE_NETWORKKEY*>(network->network);
    return key ? key->networkSpecific.TCP.listenSocket : -1;
}

// An A-ASSOCIATE-RQ larger than this is no request of a dose-report sender.
constexpr std::size_t kMaxAssociateRequestBytes = std::size_t{64} * 1024;
constexpr auto kTick = std::chrono::milliseconds(100);

enum class Arrival { Waiting, Whole, Refused };

// Whether the connection's A-ASSOCIATE-RQ is in the socket's buffer whole
// (so that reading it cannot block), still on its way, or never coming.
Arrival associateRequestArrival(int socket, std::string& why, bool& begun) {
    unsigned char header[6];
    const ssize_t got = ::recv(socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    begun = got > 0;
    if (got == 0) {
        why = "closed without a request";
        return Arrival::Refused;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Arrival::Waiting;
        why = SystemErrorText(errno);
        return Arrival::Refused;
    }
    if (header[0] != 0x01) {
        why = "sent no association request";
        return Arrival::Refused;
    }
    if (got < static_cast<ssize_t>(sizeof header))
        return Arrival::Waiting;
    const std::size_t length = std::size_t(header[2]) << 24 | std::size_t(header[3]) << 16 |
                               std::size_t(header[4]) << 8 | std::size_t(header[5]);
    if (length > kMaxAssociateRequestBytes) {
        why = "announced an association request of " + std::to_string(length) + " bytes";
        return Arrival::Refused;
    }
    std::vector<unsigned char> whole(sizeof header + length);
    const ssize_t buffered = ::recv(socket, whole.data(), whole.size(), MSG_PEEK | MSG_DONTWAIT);
    return buffered == static_cast<ssize_t>(whole.size()) ? Arrival::Whole : Arrival::Waiting;
}

std::string peerAddressOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

// DCMTK takes an accepted socket only through this process-wide setting.
std::mutex& externalSocketLock() {
    static std::mutex lock;
    return lock;
}

// Whether the command may be handled on its presentation context: C-ECHO
// only on Verification, C-STORE only on an accepted storage context of its
// own SOP class (a caller refused storage has none).
bool fitsContext(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                 const T_DIMSE_Message& message, std::string& abstractSyntax) {
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(association->params, contextId, &context).bad() ||
        context.resultReason != ASC_P_ACCEPTANCE)
        return false;
    abstractSyntax = context.abstractSyntax;
    const bool verification = abstractSyntax == UID_VerificationSOPClass;
    switch (message.CommandField) {
    case DIMSE_C_ECHO_RQ:
        return verification;
    case DIMSE_C_STORE_RQ:
        return !verification && abstractSyntax == message.msg.CStoreRQ.AffectedSOPClassUID;
    default:
        return false;
    }
}

// A private file for one data set, created empty so that nobody else can
// take its name; empty when none can be made.
std::string newReceiveFile() {
    const std::string folder = privateTempFolder();
    if (folder.empty())
        return {};
    std::string path = folder + "received-XXXXXX";
    const int descriptor = ::mkstemp(path.data());
    if (descriptor < 0)
        return {};
    ::close(descriptor);
    return path;
}

} // namespace

std::atomic<unsigned> StorageScp::s_refusals{0};

StorageScp::StorageScp(SessionManager& manager) : StorageScp(manager, manager) {}

StorageScp::StorageScp(SessionManager& manager, StoreHandler& handler)
    : m_manager(manager), m_handler(handler), m_observer(manager.storageObserver()),
      m_timeoutSeconds(manager.timeoutSeconds()), m_poolSize(AppConfig::maxAssociations()),
      m_perPeer(AppConfig::maxPeerAssociations()) {}

int StorageScp::threadCount() {
    return 1 + AppConfig::maxAssociations();
}

void StorageScp::run() {
    const int port = m_manager.port();
    if (!PortProbe::canBindAllInterfaces(port)) {
        if (MsgCenter* center = MsgCenter::instance())
            center->post(event::PortInUse{port});
        return;
    }
    T_ASC_Network* network = nullptr;
    const OFCondition initialized =
        ASC_initializeNetwork(NET_ACCEPTOR, port, kAssociationRequestSeconds, &network);
    if (initialized.bad()) {
        PostNetworkFailure(initialized);
        return;
    }
    const int listenSocket = listeningSocketOf(network);
    const int flags = listenSocket >= 0 ? ::fcntl(listenSocket, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(listenSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
        writeLog(1, "Storage SCP: the listening socket cannot be made non-blocking\n");
        ASC_dropNetwork(&network);
        return;
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < m_poolSize; ++i) {
        try {
            workers.emplace_back([this, network] { serve(network); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty())
        writeLog(1, "Storage SCP: no association thread could be started\n");

    // Connections whose association request has not arrived whole yet.
    std::vector<Connection> pending;
    while (!workers.empty() && !m_manager.exitEvent().isSet()) {
        std::vector<pollfd> waiting{{listenSocket, POLLIN, 0}};
        // A request that has begun to arrive keeps its socket readable: it
        // is looked at every tick instead.
        for (const Connection& connection : pending)
            if (!connection.partial)
                waiting.push_back({connection.socket, POLLIN, 0});
        ::poll(waiting.data(), waiting.size(), static_cast<int>(kTick.count()));
        acceptConnections(listenSocket, pending);
        sortPending(pending);
        dropStalled();
    }
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_pool.stopping = true;
        for (const Connection& connection : m_pool.ready)
            ::close(connection.socket);
        m_pool.ready.clear();
    }
    m_readyChanged.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    for (const Connection& connection : pending)
        ::close(connection.socket);
    ASC_dropNetwork(&network);
}

void StorageScp::acceptConnections(int listenSocket, std::vector<Connection>& pending) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int socket =
            ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                writeLog(1, "Storage SCP: accept failed: %s\n", SystemErrorText(errno).c_str());
            return;
        }
        const std::string peer = peerAddressOf(address);
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            int& open = m_pool.perAddress[peer];
            if (open >= m_perPeer) {
                ::close(socket);
                writeLog(1, "Storage SCP: connection from %s refused, it holds %d already\n", peer.c_str(),
                         open);
                continue;
            }
            ++open;
        }
        pending.push_back({socket, peer, std::chrono::steady_clock::now()});
    }
}

void StorageScp::sortPending(std::vector<Connection>& pending) {
    const auto now = std::chrono::steady_clock::now();
    bool handedOver = false;
    for (auto it = pending.begin(); it != pending.end();) {
        std::string why;
        const Arrival arrival = associateRequestArrival(it->socket, why, it->partial);
        if (arrival == Arrival::Waiting &&
            now - it->since >= std::chrono::seconds(kAssociationRequestSeconds)) {
            why = "sent no association request within " + std::to_string(kAssociationRequestSeconds) + " s";
        } else if (arrival == Arrival::Waiting) {
            ++it;
            continue;
        }
        if (arrival == Arrival::Whole) {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_pool.ready.push_back(*it);
            handedOver = true;
        } else {
            writeLog(1, "Storage SCP: connection from %s closed: %s\n", it->address.c_str(), why.c_str());
            ::close(it->socket);
            release(it->address);
        }
        it = pending.erase(it);
    }
    if (handedOver)
        m_readyChanged.notify_all();
}

void StorageScp::dropStalled() {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_pool.inDataSet.begin(); it != m_pool.inDataSet.end();) {
        if (now - it->second.first < std::chrono::seconds(m_timeoutSeconds)) {
            ++it;
            continue;
        }
        // The association thread's read fails at once and it ends the association.
        ::shutdown(it->first, SHUT_RDWR);
        writeLog(1, "Storage SCP: peer %s dropped, inside one data set for more than %d s\n",
                 it->second.second.c_str(), m_timeoutSeconds);
        it = m_pool.inDataSet.erase(it);
    }
}

void StorageScp::release(const std::string& address) {
    const std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_pool.perAddress.find(address);
    if (it != m_pool.perAddress.end() && --it->second <= 0)
        m_pool.perAddress.erase(it);
}

void StorageScp::serve(T_ASC_Network* network) {
    for (;;) {
        Connection connection;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_readyChanged.wait(guard, [this] { return m_pool.stopping || !m_pool.ready.empty(); });
            if (m_pool.stopping)
                return;
            connection = m_pool.ready.front();
            m_pool.ready.pop_front();
        }
        OFCondition result = EC_Normal;
        try {
            result = acceptAssociation(network, connection);
        } catch (...) {
            writeLog(1, "Error: association ended by an exception\n");
        }
        release(connection.address);
        if (result.bad())
            PostNetworkFailure(result);
    }
}

OFCondition StorageScp::acceptAssociation(T_ASC_Network* network, const Connection& connection) {
    T_ASC_Association* association = nullptr;
    OFCondition condition = EC_Normal;
    {
        // The request is in the socket's buffer whole: the lock is held only
        // while DCMTK reads it.
        const std::lock_guard<std::mutex> guard(externalSocketLock());
        dcmExternalSocketHandle.set(connection.socket);
        condition = ASC_receiveAssociation(network, &association, kMaxPduSize, nullptr, nullptr, OFFalse,
                                           DUL_NOBLOCK, kPollSeconds);
        dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
    }
    if (condition.bad()) {
        // Before its connection is set up, DCMTK has not taken the socket.
        if (condition.module() == OFM_dcmnet && condition.code() == DULC_TCPINITERROR)
            ::close(connection.socket);
        ASC_destroyAssociation(&association);
        writeLog(1, "Storage SCP: association request from %s not read: %s\n", connection.address.c_str(),
                 condition.text());
        return EC_Normal;
    }

    T_ASC_Parameters* parameters = association->params;
    char calling[DIC_AE_LEN + 1] = {};
    char called[DIC_AE_LEN + 1] = {};
    ASC_getAPTitles(parameters, calling, sizeof calling, called, sizeof called, nullptr, 0);
    const std::string callingTitle = trimmed(calling);
    const std::string calledTitle = trimmed(called);

    // Verification for every peer; storage only for configured nodes, so
    // that nobody else can push data into the workspace. A context that is
    // not accepted stays rejected, and each command is checked against the
    // context it arrives on.
    ASC_acceptContextsWithPreferredTransferSyntaxes(parameters, kVerification, 1, kTransferSyntaxes,
                                                    kTransferSyntaxCount);
    const bool storageAllowed = m_manager.isStorageCaller(callingTitle);
    if (storageAllowed)
        ASC_acceptContextsWithPreferredTransferSyntaxes(parameters, dcmAllStorageSOPClassUIDs,
                                                        numberOfDcmAllStorageSOPClassUIDs, kTransferSyntaxes,
                                                        kTransferSyntaxCount);

    // The observer hears of it before the peer does.
    if (calledTitle != m_manager.ownAeTitle()) {
        if (m_observer.association)
            m_observer.association(callingTitle, calledTitle, false, false);
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        ASC_dropSCPAssociation(association, m_timeoutSeconds);
        ASC_destroyAssociation(&association);
        return EC_Normal;
    }
    if (!storageAllowed && proposesStorage(parameters))
        writeLog(1, "Storage refused for calling AE title %s\n", callingTitle.c_str());
    if (m_observer.association)
        m_observer.association(callingTitle, calledTitle, true, storageAllowed);

    // The acknowledgement carries our version name, not the toolkit's.
    OFStandard::strlcpy(parameters->ourImplementationVersionName, kVersionName,
                        sizeof parameters->ourImplementationVersionName);
    condition = ASC_acknowledgeAssociation(association);
    if (condition.bad()) {
        ASC_destroyAssociation(&association);
        return condition;
    }

    condition = processCommands(association, callingTitle, connection);
    if (condition == DUL_PEERREQUESTEDRELEASE) {
        ASC_acknowledgeRelease(association);
    } else if (condition != DUL_PEERABORTEDASSOCIATION) {
        const OFCondition aborted = ASC_abortAssociation(association);
        if (aborted.bad()) {
            ASC_destroyAssociation(&association);
            return aborted;
        }
    }
    ASC_dropSCPAssociation(association, m_timeoutSeconds);
    return ASC_destroyAssociation(&association);
}

OFCondition StorageScp::processCommands(T_ASC_Association* association, const std::string& callingTitle,
                                        const Connection& connection) {
    // An idle peer is let go after the configured time-out, waited for in
    // one-second slices so that shutdown is seen.
    const auto idleLimit = std::chrono::seconds(m_timeoutSeconds);
    auto idleSince = std::chrono::steady_clock::now();
    OFCondition condition = EC_Normal;
    while (condition.good()) {
        T_ASC_PresentationContextID contextId = 0;
        T_DIMSE_Message message;
        DcmDataset* statusDetail = nullptr;
        condition = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, kPollSeconds, &contextId, &message,
                                         &statusDetail);
        delete statusDetail;
        if (condition == DIMSE_NODATAAVAILABLE) {
            if (m_manager.exitEvent().isSet() || std::chrono::steady_clock::now() - idleSince >= idleLimit)
                break;
            condition = EC_Normal;
            continue;
        }
        if (condition.bad())
            break;
        std::string abstractSyntax;
        if (!fitsContext(association, contextId, message, abstractSyntax)) {
            // A refused caller must not reach storage through the context it was given.
            writeLog(1,
                     "Command 0x%04x from %s on presentation context %d (%s) refused, association aborted\n",
                     static_cast<unsigned>(message.CommandField), callingTitle.c_str(),
                     static_cast<int>(contextId),
                     abstractSyntax.empty() ? "not accepted" : abstractSyntax.c_str());
            if (message.CommandField == DIMSE_C_STORE_RQ)
                ++s_refusals;
            condition = DIMSE_BADCOMMANDTYPE;
            break;
        }
        switch (message.CommandField) {
        case DIMSE_C_ECHO_RQ:
            condition =
                DIMSE_sendEchoResponse(association, contextId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
            break;
        case DIMSE_C_STORE_RQ:
            condition = store(association, contextId, message.msg.CStoreRQ, connection, callingTitle);
            break;
        default:
            condition = DIMSE_BADCOMMANDTYPE;
            break;
        }
        idleSince = std::chrono::steady_clock::now();
    }
    return condition;
}

OFCondition StorageScp::store(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                              T_DIMSE_C_StoreRQ& request, const Connection& connection,
                              const std::string& callingTitle) {
    // Received into a file unparsed: the data set is checked before the
    // toolkit's recursive parser sees it. Without a file the toolkit
    // answers "out of resources" and reads the data set away.
    const std::string path = newReceiveFile();
    if (path.empty())
        writeLog(1, "Error: no private folder for received data sets\n");
    // The data time-out is the configured one in seconds: unlike the wait
    // for a command it cannot be sliced, and shutdown must not hang on a
    // peer that stalls inside a data set.
    // The accepting thread drops the peer when the whole data set takes
    // longer than the time-out, however it trickles in.
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_pool.inDataSet[connection.socket] = {std::chrono::steady_clock::now(), connection.address};
    }
    StoreContext context{this, callingTitle};
    const OFCondition condition = DIMSE_storeProvider(
        association, contextId, &request, path.empty() ? "/nonexistent/velora" : path.c_str(), OFTrue,
        nullptr, StoreSCPCallback, &context, DIMSE_NONBLOCKING, m_timeoutSeconds);
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_pool.inDataSet.erase(connection.socket);
    }
    if (condition.bad())
        writeLog(1, "Storage SCP: data set from %s cut short: %s\n", connection.address.c_str(),
                 condition.text());
    if (!path.empty())
        ::unlink(path.c_str());
    return condition;
}

void StorageScp::StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                                  T_DIMSE_C_StoreRQ* request, char* imageFileName, DcmDataset**,
                                  T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail) {
    if (!callbackData || !progress || !imageFileName || progress->state != DIMSE_StoreEnd)
        return;
    const StoreContext& context = *static_cast<const StoreContext*>(callbackData);
    if (statusDetail)
        *statusDetail = nullptr;
    // A sender may delete what it was told is stored, so only a kept data set gets success.
    DIC_US status = kStatusOutOfResources;
    // Nothing may unwind through the toolkit.
    try {
        status = request ? context.scp->receivedFile(imageFileName, request->AffectedSOPClassUID,
                                                     request->AffectedSOPInstanceUID, context.callingTitle)
                         : kStatusCannotUnderstand;
    } catch (...) {
    }
    if (status != STATUS_Success)
        ++s_refusals;
    if (response)
        response->DimseStatus = status;
}

DIC_US StorageScp::receivedFile(const std::string& path, const std::string& commandClassUid,
                                const std::string& commandInstanceUid, const std::string& callingAeTitle) {
    DcmFileFormat file;
    std::string reason;
    if (!LoadCheckedDicomFile(path, file, &reason)) {
        writeLog(1, "Received data set refused: %s\n", reason.c_str());
        if (m_observer.report)
            m_observer.report({}, {}, false);
        return kStatusCannotUnderstand;
    }
    DcmDataset& dataset = *file.getDataset();
    // Kept under a class or UID the sender did not name, it could not be
    // found again, and the sender would delete what it thinks it sent.
    const std::string classUid = stringOf(dataset, DCM_SOPClassUID);
    const std::string instanceUid = stringOf(dataset, DCM_SOPInstanceUID);
    if (classUid != commandClassUid || instanceUid != commandInstanceUid) {
        writeLog(1,
                 "Received data set refused: its SOP Class/Instance UID (%s, %s) differs from the command's "
                 "(%s, %s)\n",
                 escapedForLog(classUid).c_str(), escapedForLog(instanceUid).c_str(),
                 escapedForLog(commandClassUid).c_str(), escapedForLog(commandInstanceUid).c_str());
        if (m_observer.report)
            m_observer.report(stringOf(dataset, DCM_PatientID), stringOf(dataset, DCM_SeriesInstanceUID),
                              false);
        return kStatusDataSetDoesNotMatch;
    }
    if (AppConfig::fullTrace() != 0)
        writeTraceCopy(dataset);
    const std::string patientId = stringOf(dataset, DCM_PatientID);
    const std::string seriesUid = stringOf(dataset, DCM_SeriesInstanceUID);
    const StoreHandler::Outcome outcome = m_handler.store(dataset, callingAeTitle);
    DIC_US status = statusOf(outcome);
    if (status == STATUS_Success && m_observer.keep &&
        !m_observer.keep(path, stringOf(dataset, DCM_SOPInstanceUID))) {
        status = kStatusOutOfResources;
    }
    if (m_observer.report)
        m_observer.report(patientId, seriesUid, status == STATUS_Success);
    return status;
}

#include "dicom/StorageScp.h"

#include "config/AppConfig.h"
#include "dicom/PortProbe.h"
#include "dicom/SessionManager.h"
#include "dose/EncodedDataSetCheck.h"
#include "dose/ReportFilter.h"
#include "shell/AppFolders.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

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

#include <fcntl.h>
#include <stdlib.h>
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

void postCondition(const OFCondition& condition) {
    CenterMessage message;
    message.id = 110;
    message.condition = condition;
    if (MsgCenter* center = MsgCenter::instance())
        center->push(&message);
}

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

DIC_US statusOf(SessionManager::StoreOutcome outcome) {
    switch (outcome) {
    case SessionManager::StoreOutcome::Kept:
        return STATUS_Success;
    case SessionManager::StoreOutcome::NotDoseReport:
        return kStatusSopClassNotSupported;
    case SessionManager::StoreOutcome::NotRequested:
        break;
    }
    return kStatusNotAuthorized;
}


// A lost race for a connection another association thread accepted: the
// listening socket is non-blocking, so the loser's accept fails at once.
bool lostAcceptRace(const OFCondition& condition) {
    return condition.module() == OFM_dcmnet && condition.code() == DULC_TCPINITERROR &&
           std::strstr(condition.text(), "accept failed") != nullptr;
}

bool makeListeningSocketNonBlocking(T_ASC_Network* network) {
    auto* key = reinterpret_cast<PRIVATE_NETWORKKEY*>(network->network);
    if (!key)
        return false;
    const int socket = key->networkSpecific.TCP.listenSocket;
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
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

StorageScp::StorageScp(SessionManager& manager)
    : m_manager(manager), m_observer(manager.storageObserver()), m_timeoutSeconds(manager.timeoutSeconds()) {}

void StorageScp::run() {
    const int port = m_manager.port();
    if (!PortProbe::canBindAllInterfaces(port)) {
        if (MsgCenter* center = MsgCenter::instance())
            center->post(111, port, 0);
        return;
    }
    T_ASC_Network* network = nullptr;
    // The network's time-out bounds the wait for an association request
    // once a peer has connected.
    const OFCondition initialized = ASC_initializeNetwork(NET_ACCEPTOR, port, m_timeoutSeconds, &network);
    if (initialized.bad()) {
        postCondition(initialized);
        return;
    }
    std::vector<std::thread> helpers;
    if (makeListeningSocketNonBlocking(network)) {
        for (int i = 1; i < kAssociationThreads; ++i) {
            try {
                helpers.emplace_back([this, network] { serve(network); });
            } catch (const std::system_error&) {
                break;
            }
        }
    } else {
        writeLog(1, "Storage SCP serves one association at a time: listening socket not made non-blocking\n");
    }
    serve(network);
    for (std::thread& helper : helpers)
        helper.join();
    ASC_dropNetwork(&network);
}

void StorageScp::serve(T_ASC_Network* network) {
    while (!m_manager.exitEvent().isSet()) {
        OFCondition result = EC_Normal;
        try {
            result = acceptAssociation(network);
        } catch (...) {
            writeLog(1, "Error: association ended by an exception\n");
            continue;
        }
        if (result.good() || result == DUL_NOASSOCIATIONREQUEST)
            continue;
        if (lostAcceptRace(result)) {
            // Anything but the race (no descriptors left, say) would spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                writeLog(1, "Storage SCP: %s\n", result.text());
                std::this_thread::sleep_for(std::chrono::seconds(kPollSeconds));
            }
            continue;
        }
        postCondition(result);
    }
}

OFCondition StorageScp::acceptAssociation(T_ASC_Network* network) {
    T_ASC_Association* association = nullptr;
    OFCondition condition = ASC_receiveAssociation(network, &association, kMaxPduSize, nullptr, nullptr,
                                                   OFFalse, DUL_NOBLOCK, kPollSeconds);
    if (condition.bad()) {
        ASC_destroyAssociation(&association);
        return condition;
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

    condition = processCommands(association, callingTitle);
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

OFCondition StorageScp::processCommands(T_ASC_Association* association, const std::string& callingTitle) {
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
            writeLog(1, "Command 0x%04x from %s on presentation context %d (%s) refused, association aborted\n",
                     static_cast<unsigned>(message.CommandField), callingTitle.c_str(), static_cast<int>(contextId),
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
            condition = store(association, contextId, message.msg.CStoreRQ);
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
                              T_DIMSE_C_StoreRQ& request) {
    // Received into a file unparsed: the data set is checked before the
    // toolkit's recursive parser sees it. Without a file the toolkit
    // answers "out of resources" and reads the data set away.
    const std::string path = newReceiveFile();
    if (path.empty())
        writeLog(1, "Error: no private folder for received data sets\n");
    // The data time-out is the configured one in seconds: unlike the wait
    // for a command it cannot be sliced, and shutdown must not hang on a
    // peer that stalls inside a data set.
    const OFCondition condition =
        DIMSE_storeProvider(association, contextId, &request, path.empty() ? "/nonexistent/velora" : path.c_str(),
                            OFTrue, nullptr, StoreSCPCallback, this, DIMSE_NONBLOCKING, m_timeoutSeconds);
    if (!path.empty())
        ::unlink(path.c_str());
    return condition;
}

void StorageScp::StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                                  T_DIMSE_C_StoreRQ* request, char* imageFileName, DcmDataset**, T_DIMSE_C_StoreRSP* response,
                                  DcmDataset** statusDetail) {
    if (!callbackData || !progress || !imageFileName || progress->state != DIMSE_StoreEnd)
        return;
    if (statusDetail)
        *statusDetail = nullptr;
    // A sender may delete what it was told is stored, so only a kept data set gets success.
    DIC_US status = kStatusOutOfResources;
    // Nothing may unwind through the toolkit.
    try {
        status = request ? static_cast<StorageScp*>(callbackData)
                               ->receivedFile(imageFileName, request->AffectedSOPClassUID,
                                              request->AffectedSOPInstanceUID)
                         : kStatusCannotUnderstand;
    } catch (...) {
    }
    if (status != STATUS_Success)
        ++s_refusals;
    if (response)
        response->DimseStatus = status;
}

DIC_US StorageScp::receivedFile(const std::string& path, const std::string& commandClassUid,
                                const std::string& commandInstanceUid) {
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
        writeLog(1, "Received data set refused: its SOP Class/Instance UID (%s, %s) differs from the command's (%s, %s)\n",
                 escapedForLog(classUid).c_str(), escapedForLog(instanceUid).c_str(),
                 escapedForLog(commandClassUid).c_str(), escapedForLog(commandInstanceUid).c_str());
        if (m_observer.report)
            m_observer.report(stringOf(dataset, DCM_PatientID), stringOf(dataset, DCM_SeriesInstanceUID), false);
        return kStatusDataSetDoesNotMatch;
    }
    if (AppConfig::fullTrace() != 0)
        writeTraceCopy(dataset);
    const std::string patientId = stringOf(dataset, DCM_PatientID);
    const std::string seriesUid = stringOf(dataset, DCM_SeriesInstanceUID);
    const SessionManager::StoreOutcome outcome = m_manager.storeReceived(&dataset);
    DIC_US status = statusOf(outcome);
    if (status == STATUS_Success && m_observer.keep &&
        !m_observer.keep(path, stringOf(dataset, DCM_SOPInstanceUID))) {
        status = kStatusOutOfResources;
    }
    if (m_observer.report)
        m_observer.report(patientId, seriesUid, status == STATUS_Success);
    return status;
}

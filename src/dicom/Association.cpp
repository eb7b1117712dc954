/*
 * Drives a DCMTK requestor association from network set-up through negotiation to teardown,
 * holding the toolkit's raw pointers between the steps. The order is network, parameters, peer,
 * contexts, request; a null pointer marks a stage not reached, and the later steps test for it
 * instead of crashing. Ownership of the parameters passes to the association in request(), and
 * parameters() hides that switch from the methods that read them. close() unwinds from whichever
 * stage was reached and resets the pointers, so a second call finds nothing to do.
 */
#include "dicom/Association.h"

#include "dicom/NetworkErrorText.h"
#include "dose/AsciiText.h"

#include <dcmtk/ofstd/ofstd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Any name of this machine serves: the peer only logs it.
std::string localHostName() {
    char name[128] = {};
    // A truncated name may come back without a terminator; the zeroed buffer's last byte, kept out
    // of the length, supplies it.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

} // namespace

Association::~Association() {
    close();
}

// Port 0 because a requestor does not listen. The pointer is overwritten, so call this once before
// each close().
OFCondition Association::initializeNetwork(int networkTimeout) {
    return ASC_initializeNetwork(NET_REQUESTOR, 0, networkTimeout, &m_network);
}

OFCondition Association::createParameters() {
    OFCondition condition = ASC_createAssociationParameters(&m_parameters, kMaxReceivePdu);
    if (condition.good())
        applyImplementationName(m_parameters);
    return condition;
}

// Accepts null and does nothing, so a caller may pass on parameters it has not checked.
void Association::applyImplementationName(T_ASC_Parameters* parameters) {
    if (!parameters)
        return;
    // The toolkit copies "our" name into the request or acknowledgement it builds; the
    // calling field is already filled for a request by then.
    OFStandard::strlcpy(parameters->ourImplementationVersionName, kImplementationVersionName,
                        sizeof parameters->ourImplementationVersionName);
    OFStandard::strlcpy(parameters->DULparams.callingImplementationVersionName, kImplementationVersionName,
                        sizeof parameters->DULparams.callingImplementationVersionName);
}

void Association::setPeer(const std::string& ownAeTitle, const std::string& calledAeTitle,
                          const std::string& ipAddress, const std::string& portText) {
    // Without parameters this is a silent no-op; the caller learns of it from addContext() or
    // request(), which give ASC_NULLKEY.
    if (!m_parameters)
        return;
    ASC_setAPTitles(m_parameters, ownAeTitle.c_str(), calledAeTitle.c_str(), nullptr);
    ASC_setTransportLayerType(m_parameters, OFFalse);
    const std::string called = ipAddress + ":" + std::to_string(leadingInt(portText));
    ASC_setPresentationAddresses(m_parameters, localHostName().c_str(), called.c_str());
}

// DICOM wants odd context IDs, unique within the association; the retrieve uses 1 for FIND and 3
// for MOVE.
OFCondition Association::addContext(T_ASC_PresentationContextID id, const char* abstractSyntax,
                                    int transferSyntaxCount) {
    if (!m_parameters)
        return ASC_NULLKEY;
    const char* syntaxes[kTransferSyntaxCount];
    // Keeps the loop inside the array and the proposal from being empty: 0 proposes one syntax, 5
    // proposes three.
    const int count = std::clamp(transferSyntaxCount, 1, kTransferSyntaxCount);
    for (int i = 0; i < count; ++i)
        syntaxes[i] = kTransferSyntaxes[i];
    return ASC_addPresentationContext(m_parameters, id, abstractSyntax, syntaxes, count);
}

OFCondition Association::request() {
    if (!m_network || !m_parameters)
        return ASC_NULLKEY;
    OFCondition condition = ASC_requestAssociation(m_network, m_parameters, &m_association);
    // The toolkit creates the association, which takes the parameters over, before it
    // connects, so a failed request leaves one to destroy as well.
    if (m_association)
        m_parameters = nullptr;
    // Tells close() whether there is a peer to release: after a rejection m_association may be
    // set, but only the destroy step applies.
    m_established = condition.good();
    return condition;
}

int Association::acceptedContextCount() const {
    T_ASC_Parameters* current = parameters();
    return current ? ASC_countAcceptedPresentationContexts(current) : 0;
}

// 0 can stand for "none" because valid context IDs start at 1.
T_ASC_PresentationContextID Association::acceptedContextId(const char* abstractSyntax) const {
    return m_association ? ASC_findAcceptedPresentationContextID(m_association, abstractSyntax) : 0;
}

DIC_US Association::nextMessageId() {
    // Finds and moves on the same association draw from this one counter, so their message IDs
    // differ. Without an association the result is 0.
    return m_association ? m_association->nextMsgID++ : 0;
}

// Uses up a message ID at each call, so build one request per C-FIND actually sent, after
// request() has succeeded.
T_DIMSE_C_FindRQ Association::findRequest(T_DIMSE_Priority priority) {
    T_DIMSE_C_FindRQ request;
    // Clears the fields not set below, so no stray stack bytes reach the toolkit.
    std::memset(&request, 0, sizeof request);
    request.MessageID = nextMessageId();
    OFStandard::strlcpy(request.AffectedSOPClassUID, kStudyRootFindSopClass,
                        sizeof request.AffectedSOPClassUID);
    request.Priority = priority;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    return request;
}

std::string Association::callingAddress() const {
    const T_ASC_Parameters* current = parameters();
    // The text is copied into the returned string, which therefore outlives close().
    return current ? current->DULparams.callingPresentationAddress : "";
}

std::string Association::calledAddress() const {
    const T_ASC_Parameters* current = parameters();
    return current ? current->DULparams.calledPresentationAddress : "";
}

// Call before close(): the rejection's reasons are read from the parameters, which close() frees.
void Association::reportRequestFailure(const OFCondition& condition) const {
    if (condition == DUL_ASSOCIATIONREJECTED) {
        T_ASC_RejectParameters rejection;
        T_ASC_Parameters* current = parameters();
        if (current && ASC_getRejectParameters(current, &rejection).good()) {
            OFString text;
            ASC_printRejectParameters(text, &rejection);
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }
    postFailure(condition);
}

void Association::postFailure(const OFCondition& condition) {
    PostNetworkFailure(condition);
}

OFCondition Association::close() {
    OFCondition first = EC_Normal;
    // Remembers the first failure only. Later steps still run after one, so a failed release does
    // not keep the association or network from being freed.
    auto keep = [&first](const OFCondition& condition) {
        if (condition.bad() && first.good())
            first = condition;
    };
    // Release while the transport is still up; destroying the association frees its
    // parameters and closes its transport, and the network that transport belongs to goes last.
    if (m_association) {
        if (m_established)
            keep(ASC_releaseAssociation(m_association));
        m_established = false;
        keep(ASC_destroyAssociation(&m_association));
        m_association = nullptr;
    } else if (m_parameters) {
        // Reached only when no association took the parameters over; otherwise destroying the
        // association has already freed them.
        keep(ASC_destroyAssociationParameters(&m_parameters));
    }
    m_parameters = nullptr;
    if (m_network) {
        keep(ASC_dropNetwork(&m_network));
        m_network = nullptr;
    }
    return first;
}

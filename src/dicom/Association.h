// One association Velora requests as an SCU (verification, query, retrieve) with its network:
// the steps of the fixed request sequence, and the closing in release order.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <string>

// Negotiation constants shared by every role.
inline constexpr long kMaxReceivePdu = 16384;
inline constexpr const char* kImplementationVersionName = "VeloraV1";
inline constexpr const char* kVerificationSopClass = "1.2.840.10008.1.1";            // PS3.4 Annex A
inline constexpr const char* kStudyRootFindSopClass = "1.2.840.10008.5.1.4.1.2.2.1"; // PS3.4 C.6.2
inline constexpr const char* kStudyRootMoveSopClass = "1.2.840.10008.5.1.4.1.2.2.2";
// In proposal order: Explicit VR Little Endian, Explicit VR Big Endian, Implicit VR Little
// Endian (PS3.5 Section 10). Verification proposes only the first.
inline constexpr int kTransferSyntaxCount = 3;
inline constexpr const char* kTransferSyntaxes[kTransferSyntaxCount] = {
    "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"};

class Association {
public:
    Association() = default;
    // Closes whatever is still open; the conditions are dropped.
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    // Requestor network; the time-out is what the toolkit gets (seconds).
    OFCondition initializeNetwork(int networkTimeout);
    // Parameters for a maximum receive PDU of kMaxReceivePdu, carrying Velora's
    // implementation version name.
    OFCondition createParameters();
    // AE titles, plain TCP, and the presentation addresses: the local host name as calling
    // address, "ip:port" as called address with the port text's leading-digit value ("104abc"
    // is port 104). The setters' conditions are not checked: a bad value fails the request.
    void setPeer(const std::string& ownAeTitle, const std::string& calledAeTitle,
                 const std::string& ipAddress, const std::string& portText);
    // The first transferSyntaxCount entries of kTransferSyntaxes, default SCP/SCU role.
    OFCondition addContext(T_ASC_PresentationContextID id, const char* abstractSyntax,
                           int transferSyntaxCount);
    // Blocking. From here on the association owns the parameters.
    OFCondition request();

    int acceptedContextCount() const;
    // 0 when the peer did not accept a context of that abstract syntax.
    T_ASC_PresentationContextID acceptedContextId(const char* abstractSyntax) const;
    // Null before the request. Not owned by the caller.
    T_ASC_Association* handle() const { return m_association; }
    // The association's counter: the value is taken, then the counter moves on.
    DIC_US nextMessageId();
    // A Study Root C-FIND request with a data set, carrying the next message ID.
    T_DIMSE_C_FindRQ findRequest(T_DIMSE_Priority priority = DIMSE_PRIORITY_LOW);
    // As the toolkit holds them, for diagnostics; empty before setPeer.
    std::string callingAddress() const;
    std::string calledAddress() const;

    // Query and retrieve: a rejection's reasons go to standard error, then the condition is
    // posted as message 110.
    void reportRequestFailure(const OFCondition& condition) const;
    // Posts message 110 carrying the condition.
    static void postFailure(const OFCondition& condition);
    // Velora's implementation version name into parameters the toolkit made, such as those of
    // a received association before it is acknowledged.
    static void applyImplementationName(T_ASC_Parameters* parameters);

    // Release (when established), destroy, drop, in that order; the first failing condition,
    // or EC_Normal.
    OFCondition close();

private:
    T_ASC_Parameters* parameters() const { return m_association ? m_association->params : m_parameters; }

    T_ASC_Network* m_network = nullptr;
    T_ASC_Parameters* m_parameters = nullptr;   // owned until request() hands them to m_association
    T_ASC_Association* m_association = nullptr; // owns its parameters: destroying it frees them
    bool m_established = false;
};

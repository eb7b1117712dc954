#include "dicom/Verification.h"

#include "dicom/Association.h"
#include "shell/Log.h"
#include "shell/StringTable.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

namespace {

constexpr int kConnectTimeout = 10;
constexpr T_ASC_PresentationContextID kEchoContextId = 1;

constexpr int kCheckingText = 57355;
constexpr int kNoResponseText = 57351;
constexpr int kRespondingText = 57352;

} // namespace

bool VerifyNode(const std::string& name, const std::string& aeTitle, const std::string& port,
                const std::string& ipAddress, const std::string& ownAeTitle, int timeoutSeconds,
                const std::function<void(const std::string&)>& setStatusText) {
    if (aeTitle.empty() || port.empty() || ipAddress.empty())
        return false;
    // A peer that takes the connection and then says nothing must not hold the caller longer.
    const int timeout = timeoutSeconds > 0 ? timeoutSeconds : kConnectTimeout;
    auto status = [&setStatusText](int id, const std::string& text) {
        if (setStatusText)
            setStatusText(StringWithName(id, text));
    };

    Association association;
    if (association.initializeNetwork(timeout).bad()) {
        writeLog(1, "Echo Initialize network failed!\n");
        return false;
    }
    if (association.createParameters().bad()) {
        writeLog(1, "Echo createAssociation Parameters failed!\n");
        return false;
    }
    status(kCheckingText, name);
    association.setPeer(ownAeTitle, aeTitle, ipAddress, port);
    if (association.addContext(kEchoContextId, kVerificationSopClass, 1).bad()) {
        status(kNoResponseText, name);
        return false;
    }

    dcmConnectionTimeout.set(kConnectTimeout);
    // The line has never had a line feed of its own; the next entry follows on it.
    writeLog(1, "Echo requestint association...");
    if (association.request().bad()) {
        status(kNoResponseText, name);
        return false;
    }
    // A peer that refuses Explicit VR Little Endian for Verification accepts nothing here.
    if (association.acceptedContextCount() == 0) {
        status(kNoResponseText, aeTitle);
        writeLog(1, "Accepted Presentation Contexts count is empty!\n");
        return false;
    }

    DIC_US dimseStatus = 0;
    DcmDataset* detail = nullptr;
    const OFCondition echo = DIMSE_echoUser(association.handle(), association.nextMessageId(),
                                            DIMSE_NONBLOCKING, timeout, &dimseStatus, &detail);
    std::unique_ptr<DcmDataset> ownedDetail(detail);
    association.close();

    // An answer counts, whatever DIMSE status it carries.
    if (echo.good()) {
        status(kRespondingText, name);
        writeLog(1, "Echo session success!\n");
        return true;
    }
    status(kNoResponseText, name);
    writeLog(1, "Echo session failed!\n");
    return false;
}

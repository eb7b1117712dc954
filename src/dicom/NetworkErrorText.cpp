#include "dicom/NetworkErrorText.h"

#include "shell/EventText.h"
#include "shell/MsgCenter.h"

#include <dcmtk/dcmnet/cond.h>

event::NetworkFailure NetworkFailureOf(const OFCondition& condition) {
    using Kind = event::NetworkFailure::Kind;
    event::NetworkFailure failure;
    failure.module = condition.module();
    failure.code = condition.code();
    failure.bad = condition.bad();
    failure.text = condition.text();
    // Equal means same module, code and status; the toolkit's texts of these vary. DCMTK 3.6
    // reports a connect that was refused or timed out as a TCP initialisation error of its own
    // rather than as a failed request: to the user both are a failed connection.
    if (condition == DUL_REQUESTASSOCIATIONFAILED ||
        (condition.module() == OFM_dcmnet && condition.code() == DULC_TCPINITERROR))
        failure.kind = Kind::ConnectFailed;
    else if (condition == DUL_ASSOCIATIONREJECTED)
        failure.kind = Kind::Rejected;
    else if (condition == DUL_PEERABORTEDASSOCIATION)
        failure.kind = Kind::PeerAborted;
    return failure;
}

std::string NetworkErrorText(const OFCondition& condition, const std::string& nodeName) {
    return NetworkFailureText(NetworkFailureOf(condition), nodeName);
}

void PostNetworkFailure(const OFCondition& condition) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(NetworkFailureOf(condition));
}

// A toolkit condition as the message center's network failure, and the text shown for it.
#pragma once

#include "shell/CenterMessage.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <string>

// The failure event of a condition: a failed connection (a failed request or a TCP connect
// error), a rejection, an abort by the peer, or another condition with its module, code and text.
event::NetworkFailure NetworkFailureOf(const OFCondition& condition);

// NetworkFailureText of the condition's failure event. A normal condition gives
// "0000:0000 Normal", which the window only logs.
std::string NetworkErrorText(const OFCondition& condition, const std::string& nodeName);

// Queues the condition's failure event on the message center.
void PostNetworkFailure(const OFCondition& condition);

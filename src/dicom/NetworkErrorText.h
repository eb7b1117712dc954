// The texts the main window shows for network outcomes, shared with velora-cli.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <string>

// The string-table text of id with its one "%s" filled by text.
std::string StringWithName(int id, const std::string& text);

// The text of message 110 for a failure of the node of that name: strings 57348, 57349 and
// 57363 for a failed connection (a failed request or a TCP connect error), a rejection and an
// abort by the peer, otherwise the
// condition's module and code as "%04x:%04x " followed by its text. A normal condition gives
// "0000:0000 Normal", which the window only logs.
std::string NetworkErrorText(const OFCondition& condition, const std::string& nodeName);

// Said after the text of an abort that cut off a search on an accepted association: nodes end
// the C-FIND of a calling AE title they do not know. Empty for any other condition.
std::string UnknownCallerHint(const OFCondition& condition, const std::string& ownAeTitle);

// C-ECHO of a DICOM node as the node configuration dialog's Verify button asks for it.
#pragma once

#include <functional>
#include <string>

// [in] name, aeTitle, port, ipAddress: the node's fields as edited; the port is a text read
//      for its leading digits.
// [in] ownAeTitle: the calling AE title.
// [in] timeoutSeconds: the configured time-out, for every wait after the connection is made.
// [in] setStatusText: receives each status-line text; may be empty.
// True when the node answered the C-ECHO. Blocks for up to the 10-second connect time-out, then
// for up to the time-out per wait, and leaves dcmConnectionTimeout at 10. Posts nothing to the
// message center.
bool VerifyNode(const std::string& name, const std::string& aeTitle, const std::string& port,
                const std::string& ipAddress, const std::string& ownAeTitle, int timeoutSeconds,
                const std::function<void(const std::string&)>& setStatusText);

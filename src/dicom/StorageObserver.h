// What the storage SCP tells a listener (the listen command prints it); called on the
// association threads, possibly at once; any may be empty.
#pragma once

#include <functional>
#include <string>

struct StorageObserver {
    // After each association request. accepted is false for a wrong called AE title;
    // storageAllowed tells whether storage contexts were accepted besides Verification.
    std::function<void(const std::string& callingAeTitle, const std::string& calledAeTitle, bool accepted,
                       bool storageAllowed)>
        association;
    // After each received data set, with its Patient ID and Series Instance UID; kept tells
    // whether it was kept.
    std::function<void(const std::string& patientId, const std::string& seriesUid, bool kept)> report;
    // Called for each data set the running session kept, with the file holding it as
    // received, before the sender is answered; false (no copy could be made) turns the answer
    // into a refusal.
    std::function<bool(const std::string& receivedFile, const std::string& sopInstanceUid)> keep;
};

// What the storage SCP hands a received data set to, once it has passed the SCP's checks (the
// pre-scan, and SOP Class and Instance UIDs that match the command). The SCP knows nothing of
// who keeps the data set; the answer to the sender follows from the outcome.
#pragma once

#include <string>

class DcmDataset;

class StoreHandler {
public:
    enum class Outcome {
        Kept,
        // Not a dose report of the receiving session's type (or empty): status 0x0122.
        NotDoseReport,
        // No session runs, it did not ask for the series, or its criteria filter the report
        // out: status 0x0124.
        NotRequested,
    };

    virtual ~StoreHandler() = default;

    // Called on the association threads, possibly at once. The data set stays the caller's;
    // callingAeTitle is the sender's title, empty when not known.
    virtual Outcome store(DcmDataset& dataset, const std::string& callingAeTitle) = 0;
};

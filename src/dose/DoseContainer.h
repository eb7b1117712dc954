// The containers of the DICOM dose templates (TID 10011, 10013, 10001,
// 10003) that delimit a report's rows, parts and accumulated records.
#pragma once

enum class DoseContainer {
    Event,       // CT Acquisition, Irradiation Event X-Ray Data: one row
    EventPart,   // CT X-Ray Source Parameters, X-Ray Filters: one part of the row
    Accumulated, // CT Accumulated Dose Data, Accumulated X-Ray Dose Data
};

// Which containers a document has; the levels it has follow them, the
// others are assembled from the values alone.
struct DoseContainerSet {
    bool events = false;
    bool accumulated = false;
};

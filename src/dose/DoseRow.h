// One irradiation event: its event-level values and, in document order, one
// map per repeated part (CT X-ray source parameters, or X-ray filter sets).
#pragma once

#include "dose/ValueMap.h"

#include <vector>

struct DoseRow {
    ValueMap values;
    std::vector<ValueMap> parts;

    bool IsEmpty() const { return values.IsEmpty(); }
    void Clear() {
        values.Clear();
        parts.clear();
    }
    friend bool operator==(const DoseRow&, const DoseRow&) = default;
};

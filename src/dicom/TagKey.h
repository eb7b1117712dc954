// The key a toolkit tag's value is kept under in the model's maps.
#pragma once

#include "dose/DoseAttribute.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

inline AttributeKey KeyOf(const DcmTagKey& tag) {
    return {tag.getGroup(), tag.getElement()};
}

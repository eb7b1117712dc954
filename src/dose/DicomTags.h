// The DICOM attributes the report model and the export name by tag, as the keys their values
// are kept under; code that has the toolkit uses its DCM_* constants instead (KeyOf).
#pragma once

#include "dose/DoseAttribute.h"

namespace tags {

inline constexpr AttributeKey SpecificCharacterSet{0x0008, 0x0005};
inline constexpr AttributeKey StudyDate{0x0008, 0x0020};
inline constexpr AttributeKey SeriesDate{0x0008, 0x0021};
inline constexpr AttributeKey StudyTime{0x0008, 0x0030};
inline constexpr AttributeKey SeriesTime{0x0008, 0x0031};
inline constexpr AttributeKey StudyDescription{0x0008, 0x1030};
inline constexpr AttributeKey PerformingPhysicianName{0x0008, 0x1050};
inline constexpr AttributeKey PatientID{0x0010, 0x0020};
inline constexpr AttributeKey PatientBirthDate{0x0010, 0x0030};
inline constexpr AttributeKey PatientSex{0x0010, 0x0040};
inline constexpr AttributeKey PatientAge{0x0010, 0x1010};
inline constexpr AttributeKey PatientWeight{0x0010, 0x1030};
inline constexpr AttributeKey StudyInstanceUID{0x0020, 0x000D};
inline constexpr AttributeKey SeriesInstanceUID{0x0020, 0x000E};
inline constexpr AttributeKey RequestedProcedureDescription{0x0032, 0x1060};

} // namespace tags

// Writes an SrNode tree as an X-Ray Radiation Dose SR Part-10 file (Explicit VR
// Little Endian), with the patient, study and series attributes of SrHeader.
#pragma once

#include "SrNode.h"

#include <string>

inline constexpr const char* kSrDoseSopClassUid = "1.2.840.10008.5.1.4.1.1.88.67";
inline constexpr const char* kSrComprehensiveSopClassUid = "1.2.840.10008.5.1.4.1.1.88.33";
inline constexpr const char* kSrEnhancedSopClassUid = "1.2.840.10008.5.1.4.1.1.88.22";

// Empty texts leave the attribute out of the file. The three instance UIDs are
// the exception while generateMissingUids is set: DCMTK then makes fresh ones.
struct SrHeader {
    std::string patientId;
    std::string patientName;
    std::string patientSex;
    std::string patientAge;
    std::string patientBirthDate;
    std::string patientWeight; // kg, a DS
    std::string patientSize;   // m, a DS
    std::string studyDate;
    std::string studyTime;
    std::string seriesDate;
    std::string seriesTime;
    std::string studyDescription;
    std::string seriesDescription;
    std::string performingPhysician;
    std::string requestedProcedureDescription;
    std::string studyInstanceUid;
    std::string seriesInstanceUid;
    std::string sopInstanceUid;
    std::string specificCharacterSet;
    std::string manufacturer;
    std::string manufacturerModelName;
    std::string deviceSerialNumber;
    std::string stationName;
    std::string softwareVersions;
    // Written as is: another class (e.g. Enhanced or Comprehensive SR) holds the same tree the
    // way older scanners store their dose reports, or any other report the reader must refuse.
    std::string sopClassUid = kSrDoseSopClassUid;
    bool generateMissingUids = true;
};

// The root must be a Container. Values are not checked against their VR, so
// malformed values can be written on purpose; DCMTK's relationship constraints
// for the dose SR still apply. Content date and time follow the series (else
// study) date and time when given, so that the same input gives the same bytes.
bool writeDoseSr(const std::string& path, const SrHeader& header, const SrNode& root,
                 std::string* error = nullptr);

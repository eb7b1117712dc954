// A look at the encoded bytes of a data set before DCMTK parses them. DCMTK's
// parser recurses once per sequence level and reads a Specific Character Set
// in time growing with the square of its values, so a hostile file can crash
// or stall it. The check walks the item and sequence structure without
// recursion and refuses what no real dose report holds.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstddef>
#include <string>

class DcmFileFormat;

// Sequence levels a data set may nest; real dose reports stay under 10.
inline constexpr int kMaxSequenceDepth = 64;
// Values a Specific Character Set may hold.
inline constexpr int kMaxCharacterSetValues = 8;
// Irradiation events a report may hold (counted by their Irradiation Event
// UID concept, code 113769); a day's busiest fluoroscopy stays far below,
// and reading every event of a larger one costs minutes and gigabytes.
inline constexpr int kMaxIrradiationEvents = 20000;

// Both return true when the data set may be parsed; otherwise false and *reason says why.
// syntax EXS_Unknown: the encoding is guessed from the first element, as DCMTK does.
bool CheckEncodedDataSet(const unsigned char* data, std::size_t size, E_TransferSyntax syntax,
                         std::string* reason);
// A DICOM file (with or without preamble and meta header) or a bare data set.
bool CheckDicomFile(const std::string& path, std::string* reason);
// The same for the bytes of such a file in memory.
bool CheckDicomBuffer(const unsigned char* data, std::size_t size, std::string* reason);

// Checks the bytes of a file with CheckDicomBuffer and, when they pass, parses
// them into file. False with the reason when refused or when DCMTK fails.
bool ParseDicomBuffer(const unsigned char* data, std::size_t size, DcmFileFormat& file, std::string* reason);
// Reads the file once, checks its bytes and parses them into file.
bool LoadCheckedDicomFile(const std::string& path, DcmFileFormat& file, std::string* reason);

// Scanners that declare ISO 8859-1 (or no character set) and write UTF-8:
// a text that is valid UTF-8 with a multi-byte sequence is read as UTF-8,
// since Latin-1 text almost never forms such sequences by chance.
#pragma once

#include <string_view>

// The character set under which a report's texts reads as DICOM UTF-8.
inline constexpr const char* kUtf8CharacterSet = "ISO_IR 192";

// True for "ISO_IR 100" and for no character set at all.
bool MayHoldMislabelledUtf8(std::string_view characterSet);
// True when the text is valid UTF-8 and holds at least one multi-byte sequence.
bool HoldsMultiByteUtf8(std::string_view text);

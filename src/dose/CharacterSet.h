// The encodings a dose-report file declares for the DICOM Specific Character
// Sets of its reports, and the conversion of report texts between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>
#include <string_view>

// The declared encoding for a Specific Character Set value (exact, whole
// value); nullptr when the table has none, e.g. for a multi-valued set.
const char* DeclaredEncodingOf(std::string_view characterSet);
// The first Specific Character Set that maps to the encoding (compared
// ignoring ASCII case); nullptr when none does.
const char* CharacterSetOfEncoding(std::string_view encoding);
// True for "UTF-8" and "UTF8" in any letter case.
bool IsUtf8Encoding(std::string_view encoding);
bool IsValidUtf8(std::string_view text);
// The length of the valid UTF-8 sequence at p (at most left bytes) and its
// code point; 0 for an invalid, overlong or surrogate one.
int Utf8Sequence(const unsigned char* p, std::size_t left, uint32_t& code);

// Converts text with iconv; out untouched and false when an encoding is
// unknown or the text is not valid in fromEncoding. Equal encodings and
// pure ASCII text are copied as they are: every encoding of the table is a
// superset of ASCII.
bool ConvertText(std::string_view text, const char* fromEncoding, const char* toEncoding, std::string& out);

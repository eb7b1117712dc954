/*
 * Judges the declared character set and the text separately; pure ASCII text answers false, as it
 * reads the same either way.
 */
#include "dose/MislabelledUtf8.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"

bool MayHoldMislabelledUtf8(std::string_view characterSet) {
    characterSet = trim(characterSet);
    return characterSet.empty() || characterSet == "ISO_IR 100";
}

bool HoldsMultiByteUtf8(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return IsValidUtf8(text);
    return false;
}

/*
 * Prints a report as escaped UTF-8 lines and peeks at a file's first bytes to tell XML from other
 * input. Each value goes from the report through a character set conversion and then through the
 * escaping, which comes last so that control characters coming out of the conversion are caught
 * too.
 */
#include "cli/ReportPrinter.h"

#include "dose/CharacterSet.h"
#include "dose/DicomTextDecoder.h"
#include "dose/DoseDictionary.h"
#include "model/DoseReport.h"

#include <cstdio>
#include <fstream>

void printReport(const DoseReport& report) {
    const std::string& characterSet = report.GetCharacterSet();
    const char* encoding = DeclaredEncodingOf(characterSet);
    // Code extensions and JIS X 0201 are no plain encoding iconv could read.
    const bool extended = characterSet.find("ISO 2022") != std::string::npos || characterSet == "ISO_IR 13";
    DicomTextDecoder decoder(characterSet, "UTF-8");
    for (const DoseAttribute& attribute : CurrentDictionary()) {
        const std::string joined = report.GetJoinedValues(attribute.GetKey());
        std::string shown;
        // Outside the extended sets, a value with no known encoding or a failed conversion is
        // shown with its stored bytes, so the attribute still gets its line.
        if (extended)
            decoder.Decode(joined, shown);
        else if (!encoding || !ConvertText(joined, encoding, "UTF-8", shown))
            shown = joined;
        std::printf("%s\t%s\n", escapedForLine(attribute.GetLabel()).c_str(), escapedForLine(shown).c_str());
    }
}

std::string escapedForLine(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            // Other control characters (escape, bell, ...) would act on the terminal.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                // Room for four characters and the terminating null: ESC becomes \x1B. Bytes from
                // 0x80 up don't get here, so UTF-8 sequences stay whole; without the cast in the
                // test, a signed char would put them below 0x20.
                char code[5];
                std::snprintf(code, sizeof code, "\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

bool looksLikeXml(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[256] = {};
    in.read(head, sizeof head);
    const std::streamsize n = in.gcount();
    // A file that can't be opened has n = 0 and gives false. For the bytes EF BB BF 20 3C, i
    // starts at 3, steps over the blank to 4 and finds '<'.
    std::streamsize i = 0;
    if (n >= 3 && static_cast<unsigned char>(head[0]) == 0xEF &&
        static_cast<unsigned char>(head[1]) == 0xBB && static_cast<unsigned char>(head[2]) == 0xBF)
        i = 3;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    return i < n && head[i] == '<';
}

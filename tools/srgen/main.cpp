// velora-srgen: writes synthetic dose SR files for tests, demos and benchmarks.

#include "SrCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: velora-srgen --out DIR [--count N] [--seed S] [--kind ct|xray|mammo|mixed]\n"
    "                    [--body-size] [--requested-procedure] [--no-age]\n"
    "Writes N synthetic X-Ray Radiation Dose SR files into DIR and prints their paths.\n"
    "  --out DIR     folder to write into (created when missing)\n"
    "  --count N     number of files, default 10\n"
    "  --seed S      the same seed gives the same files, default 1\n"
    "  --kind K      ct, xray (projection), mammo or mixed (default)\n"
    "  --body-size   also write Patient's Weight (kg) and Patient's Size (m)\n"
    "  --requested-procedure\n"
    "                also write Requested Procedure Description; one file in five\n"
    "                then has no Study Description\n"
    "  --no-age      leave Patient's Age out (the birth date stays)\n"
    "  --help        this text\n";

// Exit code 2 stands for a bad command line, as opposed to 1 for a failed generation.
int usageError(const std::string& message) {
    std::cerr << "velora-srgen: " << message << "\n" << kUsage;
    return 2;
}

// Leaves value untouched on failure. The range is up to the caller.
bool parseNumber(const std::string& text, unsigned long& value) {
    // strtoul alone would accept signs, leading blanks and trailing text, and would wrap "-1" to a
    // huge number, so only digits pass. Ten digits are enough for the largest seed, 4294967295;
    // longer texts are refused, even with leading zeros.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Options are handled from left to right, so a repeated one overrides its earlier value, and
// --help ends the run before later arguments are looked at.
int main(int argc, char** argv) {
    std::string out;
    unsigned long count = 10;
    unsigned long seed = 1;
    SrCorpusKind kind = SrCorpusKind::Mixed;
    SrCorpusPatients patients;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // These switches take no value, so they are handled before the check for a following
        // argument; otherwise one in last place would be reported as lacking a value.
        if (option == "--body-size" || option == "--requested-procedure" || option == "--no-age") {
            (option == "--body-size"             ? patients.bodySize
             : option == "--requested-procedure" ? patients.requestedProcedure
                                                 : patients.withoutAge) = true;
            continue;
        }
        // Everything from here on needs a value. rfind with position 0 is a prefix test: a final
        // "--seed" is reported as missing its value, a final "abc" as an unknown argument.
        if (i + 1 >= argc) {
            return usageError(option.rfind("--", 0) == 0 ? "missing value for " + option
                                                         : "unknown argument " + option);
        }
        // Advancing i here keeps the loop from reading the value as an option.
        const std::string value = argv[++i];
        if (option == "--out") {
            out = value;
        } else if (option == "--count") {
            if (!parseNumber(value, count) || count == 0 || count > 1000000) {
                return usageError("--count needs a number from 1 to 1000000");
            }
        } else if (option == "--seed") {
            if (!parseNumber(value, seed) || seed > 0xffffffffUL) {
                return usageError("--seed needs a number from 0 to 4294967295");
            }
        } else if (option == "--kind") {
            if (value == "ct") {
                kind = SrCorpusKind::Ct;
            } else if (value == "xray") {
                kind = SrCorpusKind::Projection;
            } else if (value == "mammo") {
                kind = SrCorpusKind::Mammo;
            } else if (value == "mixed") {
                kind = SrCorpusKind::Mixed;
            } else {
                return usageError("unknown kind " + value);
            }
        } else {
            return usageError("unknown option " + option);
        }
    }
    // Also catches an empty text given as the folder.
    if (out.empty()) {
        return usageError("--out is required");
    }
    try {
        // The limits checked above make both casts lossless: count is at most 1000000 and seed
        // fits in 32 bits.
        for (const std::string& path :
             generateCorpus(out, static_cast<int>(count), static_cast<unsigned>(seed), kind, patients)) {
            // Paths go to standard output and errors to standard error, so a script can read the
            // list directly.
            std::cout << path << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "velora-srgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

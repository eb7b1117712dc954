#include "dose/DoseUnit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

using D = UnitDimension;

// Base units: Gy, Gy·m, Gy·m², s, A·s, A, m, m², V, kg; the others their own.
const DoseUnit kUnits[] = {
    {"Gy", "Gy", D::Dose, 0, 1},
    {"dGy", "dGy", D::Dose, -1, 1},
    {"cGy", "cGy", D::Dose, -2, 1},
    {"mGy", "mGy", D::Dose, -3, 1},
    {"uGy", "µGy", D::Dose, -6, 1},
    {"nGy", "nGy", D::Dose, -9, 1},
    {"Gy.m", "Gy·m", D::DoseLength, 0, 1},
    {"Gy.cm", "Gy·cm", D::DoseLength, -2, 1},
    {"mGy.m", "mGy·m", D::DoseLength, -3, 1},
    {"cGy.cm", "cGy·cm", D::DoseLength, -4, 1},
    {"mGy.cm", "mGy·cm", D::DoseLength, -5, 1},
    {"mGy.mm", "mGy·mm", D::DoseLength, -6, 1},
    {"Gy.m2", "Gy·m²", D::DoseArea, 0, 1},
    {"dGy.m2", "dGy·m²", D::DoseArea, -1, 1},
    {"mGy.m2", "mGy·m²", D::DoseArea, -3, 1},
    {"Gy.cm2", "Gy·cm²", D::DoseArea, -4, 1},
    {"dGy.cm2", "dGy·cm²", D::DoseArea, -5, 1},
    {"cGy.cm2", "cGy·cm²", D::DoseArea, -6, 1},
    {"uGy.m2", "µGy·m²", D::DoseArea, -6, 1},
    {"mGy.cm2", "mGy·cm²", D::DoseArea, -7, 1},
    {"uGy.cm2", "µGy·cm²", D::DoseArea, -10, 1},
    {"s", "s", D::Time, 0, 1},
    {"ms", "ms", D::Time, -3, 1},
    {"us", "µs", D::Time, -6, 1},
    {"min", "min", D::Time, 0, 60},
    {"h", "h", D::Time, 0, 3600},
    {"A.s", "A·s", D::Charge, 0, 1},
    {"mA.s", "mAs", D::Charge, -3, 1},
    {"uA.s", "µAs", D::Charge, -6, 1},
    {"A", "A", D::Current, 0, 1},
    {"mA", "mA", D::Current, -3, 1},
    {"uA", "µA", D::Current, -6, 1},
    {"m", "m", D::Length, 0, 1},
    {"cm", "cm", D::Length, -2, 1},
    {"mm", "mm", D::Length, -3, 1},
    {"um", "µm", D::Length, -6, 1},
    {"m2", "m²", D::Area, 0, 1},
    {"cm2", "cm²", D::Area, -4, 1},
    {"mm2", "mm²", D::Area, -6, 1},
    {"kV", "kV", D::Voltage, 3, 1},
    {"V", "V", D::Voltage, 0, 1},
    {"kg", "kg", D::Mass, 0, 1},
    {"g", "g", D::Mass, -3, 1},
    {"deg", "°", D::Angle, 0, 1},
    {"%", "%", D::Percent, 0, 1},
    {"ratio", "ratio", D::Ratio, 0, 1},
    // Counted things: the column names what is counted.
    {"{count}", "", D::Count, 0, 1},
    {"/s", "1/s", D::Rate, 0, 1},
};

const DoseUnit& unit(const char* symbol) {
    for (const DoseUnit& entry : kUnits)
        if (std::strcmp(entry.symbol, symbol) == 0)
            return entry;
    std::abort(); // a symbol of this file that is not in the table
}

// Separators, braces and the spellings of micro, dot and square are
// dropped or folded, so that "mGy.cm", "mGy*cm", "mGy cm", "mGy·cm" and
// "mGycm" meet at one key; the key then names exactly one unit.
std::string keyOf(std::string_view spelling) {
    std::string key;
    key.reserve(spelling.size());
    for (std::size_t i = 0; i < spelling.size(); ++i) {
        const auto c = static_cast<unsigned char>(spelling[i]);
        const auto next = i + 1 < spelling.size() ? static_cast<unsigned char>(spelling[i + 1]) : 0;
        if (c == 0xC2 && (next == 0xB5 || next == 0xB7 || next == 0xB2 || next == 0xB0)) {
            // UTF-8 micro, middle dot, superscript two, degree.
            key += next == 0xB5 ? "u" : next == 0xB2 ? "2" : next == 0xB0 ? "deg" : "";
            ++i;
        } else if (c == 0xCE && next == 0xBC) { // Greek small mu
            key += 'u';
            ++i;
        } else if (c == 0xB5) { // the same in ISO 8859-1
            key += 'u';
        } else if (c == 0xB2) {
            key += '2';
        } else if (c == 0xB0) {
            key += "deg";
        } else if ((c == '^' && next == '2') || c == '.' || c == '*' || c == ' ' || c == 0xB7 || c == '{' ||
                   c == '}') {
            // Left out: the power sign before the 2 that follows, separators and brackets.
            continue;
        } else {
            key += static_cast<char>(c);
        }
    }
    return key;
}

const std::unordered_map<std::string, const DoseUnit*>& spellings() {
    static const auto table = [] {
        std::unordered_map<std::string, const DoseUnit*> map;
        for (const DoseUnit& entry : kUnits)
            map.emplace(keyOf(entry.symbol), &entry);
        // Other names vendors give in the code meaning of the same units.
        const std::pair<const char*, const char*> aliases[] = {
            {"sec", "s"},
            {"As", "A.s"},
            {"C", "A.s"},
            {"mAs", "mA.s"},
            {"uAs", "uA.s"},
            {"degree", "deg"},
            {"degrees", "deg"},
            {"percent", "%"},
            {"Percent", "%"},
            {"1", "{count}"},
            {"events", "{count}"},
            {"pulses", "{count}"},
            {"pulse", "{count}"},
            {"frames", "{count}"},
            {"X-Ray sources", "{count}"},
            {"X-ray sources", "{count}"},
            {"pulse/s", "/s"},
            {"pulses/s", "/s"},
            {"1/s", "/s"},
            {"Hz", "/s"},
            {"frames/s", "/s"},
            {"kVp", "kV"},
        };
        for (const auto& [alias, symbol] : aliases)
            map.emplace(keyOf(alias), &unit(symbol));
        return map;
    }();
    return table;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number as the SR's DS-like NUM values hold it: sign, digits
// with an optional point, an optional exponent. No "inf", "nan" or hex.
bool isDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == start)
            return false;
    }
    return i == text.size();
}

std::optional<double> parseNumber(std::string_view text, int shift) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long exponent = 0;
    std::string_view mantissa = text;
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = text.substr(0, e);
        std::string_view digits = text.substr(e + 1);
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
            return std::nullopt;
    }
    // The shifted number is read as one decimal text, rounded once.
    char buffer[96];
    if (mantissa.size() + 24 > sizeof buffer)
        return std::nullopt;
    std::memcpy(buffer, mantissa.data(), mantissa.size());
    char* end = buffer + mantissa.size();
    *end++ = 'e';
    end = std::to_chars(end, buffer + sizeof buffer, exponent + shift).ptr;
    double value = 0;
    const auto [stop, error] = std::from_chars(buffer, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

struct Expected {
    const char* code;
    UnitDimension dimension;
};

// Concepts of the dose templates whose unit the template fixes (DCM codes).
const Expected kExpected[] = {
    {"113830", D::Dose},       // Mean CTDIvol
    {"113930", D::Dose},       // Size Specific Dose Estimate
    {"113904", D::Dose},       // CTDIvol Alert Value
    {"113838", D::DoseLength}, // DLP
    {"113813", D::DoseLength}, // CT Dose Length Product Total
    {"113903", D::DoseLength}, // DLP Alert Value
    {"122130", D::DoseArea},   // Dose Area Product
    {"113722", D::DoseArea},   // Dose Area Product Total
    {"113726", D::DoseArea},   // Fluoro Dose Area Product Total
    {"113727", D::DoseArea},   // Acquisition Dose Area Product Total
    {"113738", D::Dose},       // Dose (RP)
    {"113725", D::Dose},       // Dose (RP) Total
    {"113728", D::Dose},       // Fluoro Dose (RP) Total
    {"113729", D::Dose},       // Acquisition Dose (RP) Total
    {"111631", D::Dose},       // Average Glandular Dose
    {"111637", D::Dose},       // Accumulated Average Glandular Dose
    {"111636", D::Dose},       // Entrance Exposure at RP
    {"113824", D::Time},       // Exposure Time (CT)
    {"113735", D::Time},       // Exposure Time (projection)
    {"113834", D::Time},       // Exposure Time per Rotation
    {"113742", D::Time},       // Irradiation Duration
    {"113793", D::Time},       // Pulse Width
    {"113730", D::Time},       // Total Fluoro Time
    {"113855", D::Time},       // Total Acquisition Time
    {"113736", D::Charge},     // Exposure
};

} // namespace

const DoseUnit* UnitTable::Find(std::string_view spelling) {
    while (!spelling.empty() && spelling.back() == ' ')
        spelling.remove_suffix(1);
    while (!spelling.empty() && spelling.front() == ' ')
        spelling.remove_prefix(1);
    if (spelling.empty())
        return nullptr;
    const auto& map = spellings();
    const auto found = map.find(keyOf(spelling));
    return found == map.end() ? nullptr : found->second;
}

std::optional<MeasuredValue> UnitTable::Parse(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Several values of one concept are joined with " / ": no one number.
    if (text.find(" / ") != std::string_view::npos)
        return std::nullopt;
    const std::size_t blank = text.find(' ');
    const std::string_view number = text.substr(0, blank);
    if (!isDecimal(number))
        return std::nullopt;
    const std::optional<double> value = parseNumber(number, 0);
    if (!value)
        return std::nullopt;
    MeasuredValue measured{number, {}, nullptr, *value};
    if (blank != std::string_view::npos) {
        std::string_view unitText = text.substr(blank + 1);
        while (!unitText.empty() && unitText.front() == ' ')
            unitText.remove_prefix(1);
        measured.unitText = unitText;
        measured.unit = Find(unitText);
        // A second number is no unit.
        if (!measured.unit && !unitText.empty() && isDigit(unitText.front()))
            return std::nullopt;
    }
    return measured;
}

std::optional<double> UnitTable::Convert(const MeasuredValue& value, const DoseUnit& to) {
    if (!value.unit || value.unit->dimension != to.dimension)
        return std::nullopt;
    const DoseUnit& from = *value.unit;
    std::optional<double> number = value.value;
    if (from.power10 != to.power10)
        number = parseNumber(value.number, from.power10 - to.power10);
    if (number && from.multiplier != to.multiplier)
        *number = *number * from.multiplier / to.multiplier;
    return number;
}

const DoseUnit& UnitTable::Default(UnitDimension dimension) {
    switch (dimension) {
    case D::Dose:
        return unit("mGy");
    case D::DoseLength:
        return unit("mGy.cm");
    case D::DoseArea:
        return unit("Gy.cm2");
    case D::Time:
        return unit("s");
    case D::Charge:
        return unit("mA.s");
    case D::Current:
        return unit("mA");
    case D::Length:
        return unit("mm");
    case D::Area:
        return unit("m2");
    case D::Voltage:
        return unit("kV");
    case D::Mass:
        return unit("kg");
    case D::Angle:
        return unit("deg");
    case D::Percent:
        return unit("%");
    case D::Ratio:
        return unit("ratio");
    case D::Rate:
        return unit("/s");
    case D::Count:
    case D::None:
        break;
    }
    return unit("{count}");
}

const char* UnitTable::DimensionName(UnitDimension dimension) {
    static const char* const kNames[kUnitDimensionCount] = {
        "None", "Dose",    "Dose_Length", "Dose_Area", "Time",    "Charge", "Current", "Length",
        "Area", "Voltage", "Mass",        "Angle",     "Percent", "Ratio",  "Count",   "Rate"};
    return kNames[static_cast<std::size_t>(dimension)];
}

UnitDimension UnitTable::ExpectedDimension(std::string_view codeValue, std::string_view codingScheme) {
    if (codingScheme != "DCM")
        return D::None;
    for (const Expected& expected : kExpected)
        if (codeValue == expected.code)
            return expected.dimension;
    return D::None;
}

UnitChoice::UnitChoice() {
    for (std::size_t i = 0; i < kUnitDimensionCount; ++i)
        m_units[i] = &UnitTable::Default(static_cast<UnitDimension>(i));
}

bool UnitChoice::set(UnitDimension dimension, std::string_view spelling) {
    const DoseUnit* chosen = UnitTable::Find(spelling);
    if (!chosen || chosen->dimension != dimension || dimension == D::None)
        return false;
    m_units[static_cast<std::size_t>(dimension)] = chosen;
    return true;
}

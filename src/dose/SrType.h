// The three report types and the process-wide current type, which selects
// the dictionary, the report variant and the reports the workspace accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class SrType : int32_t {
    None = 0x100,
    Ct = 0x200,
    ProjectionXray = 0x300,
    Mammography = 0x400,
};

int GetSrTypeCount();
// Names at table index 0..2; empty for any other index.
std::string GetSrTypeReportedName(int index);
std::string GetSrTypeShortName(int index);

SrType GetCurrentSrType();
std::string GetCurrentReportedName();
// Exact comparisons (letter case included); None when nothing matches.
SrType FindSrTypeByReportedName(std::string_view text);
SrType FindSrTypeByShortName(std::string_view text);
std::string GetReportedNameOf(SrType code);
std::string GetShortNameOf(SrType code);

bool SelectSrType(SrType code);
// False when the name's code is already current; true otherwise, even when
// the name is unknown (None) and nothing changed.
bool SelectSrTypeByReportedName(std::string_view text);
bool SelectSrTypeByShortName(std::string_view text);
bool SaveCurrentSrType();
bool RestoreCurrentSrType();

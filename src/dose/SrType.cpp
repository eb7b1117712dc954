/*
 * Answers lookups from one fixed table of report types and keeps the process-wide current type
 * with a single saved slot beside it. Each change of the current type goes through SelectSrType,
 * which admits just the codes found in the table. Saving and restoring go one level deep: a second
 * save overwrites the first.
 */
#include "dose/SrType.h"

#include <array>
#include <atomic>

namespace {

struct SrTypeEntry {
    SrType code;
    const char* reportedName; // code meaning of the document's "Procedure reported"
    const char* shortName;
};

constexpr std::array<SrTypeEntry, 3> kTypes{{
    {SrType::Ct, "Computed Tomography X-ray", "Computed Tomography"},
    {SrType::ProjectionXray, "Projection X-Ray", "Projection X-Ray"},
    {SrType::Mammography, "Mammography", "Mammography"},
}};

// Read without a lock by the window and the worker threads.
std::atomic<SrType> g_current{SrType::Ct};
// None has no table entry, so a restore before the first save is refused by SelectSrType and
// leaves the current type as it is.
std::atomic<SrType> g_saved{SrType::None};

// Null for a code without an entry, None among them; callers turn that into an empty name, None or
// a refusal.
const SrTypeEntry* entryOf(SrType code) {
    for (const auto& entry : kTypes)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// The index counts table rows and is not the enum value: row 0 is Ct, whose code is 0x200.
const SrTypeEntry* entryAt(int index) {
    if (index < 0 || index >= static_cast<int>(kTypes.size()))
        return nullptr;
    return &kTypes[static_cast<std::size_t>(index)];
}

} // namespace

int GetSrTypeCount() {
    return static_cast<int>(kTypes.size());
}

std::string GetSrTypeReportedName(int index) {
    const auto* entry = entryAt(index);
    return entry ? entry->reportedName : "";
}

std::string GetSrTypeShortName(int index) {
    const auto* entry = entryAt(index);
    return entry ? entry->shortName : "";
}

SrType GetCurrentSrType() {
    const SrType current = g_current.load();
    return entryOf(current) ? current : SrType::None;
}

std::string GetCurrentReportedName() {
    return GetReportedNameOf(GetCurrentSrType());
}

SrType FindSrTypeByReportedName(std::string_view text) {
    for (const auto& entry : kTypes)
        if (text == entry.reportedName)
            return entry.code;
    return SrType::None;
}

SrType FindSrTypeByShortName(std::string_view text) {
    for (const auto& entry : kTypes)
        if (text == entry.shortName)
            return entry.code;
    return SrType::None;
}

std::string GetReportedNameOf(SrType code) {
    const auto* entry = entryOf(code);
    return entry ? entry->reportedName : "";
}

std::string GetShortNameOf(SrType code) {
    const auto* entry = entryOf(code);
    return entry ? entry->shortName : "";
}

bool SelectSrType(SrType code) {
    if (!entryOf(code))
        return false;
    g_current.store(code);
    return true;
}

bool SelectSrTypeByReportedName(std::string_view text) {
    const SrType code = FindSrTypeByReportedName(text);
    if (code == GetCurrentSrType())
        return false;
    SelectSrType(code);
    return true;
}

bool SelectSrTypeByShortName(std::string_view text) {
    const SrType code = FindSrTypeByShortName(text);
    if (code == GetCurrentSrType())
        return false;
    SelectSrType(code);
    return true;
}

bool SaveCurrentSrType() {
    g_saved.store(g_current.load());
    return true;
}

// The saved code stays in its slot, so restoring can be repeated.
bool RestoreCurrentSrType() {
    SelectSrType(g_saved.load());
    return true;
}

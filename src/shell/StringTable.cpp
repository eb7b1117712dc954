#include "shell/StringTable.h"

#include <utility>

namespace {

const std::pair<int, const char*> kStrings[] = {
    {57344, "Velora"},
    {57368, "Different SR reports cannot be merged!"},
    {57370, "Load SR completed.  [ %d ] loaded, [ %d ] filtered out, [ %d ] invalid."},
};

} // namespace

const char* GetString(int id) {
    for (const auto& [number, text] : kStrings)
        if (number == id)
            return text;
    return "";
}

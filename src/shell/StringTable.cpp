#include "shell/StringTable.h"

#include <utility>

namespace {

const std::pair<int, const char*> kStrings[] = {
    {130, "Connecting to server ( %s )..."},
    {143, "Report not found on server ( %s )."},
    {148, "New report not found on server ( %s )."},
    {57344, "Velora"},
    {57348, "Connecting to server ( %s ) failed."},
    {57349, "The connection is rejected by the server ( %s ).\n Please check your DICOM node configuration. "},
    {57351, "Server ( %s ) does not respond."},
    {57352, "Server ( %s ) is responding."},
    {57355, "Checking for Server ( %s )..."},
    {57363, "Connection to ( %s ) aborted!"},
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

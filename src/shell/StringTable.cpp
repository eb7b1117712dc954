#include "shell/StringTable.h"

#include <utility>

namespace {

const std::pair<int, const char*> kStrings[] = {
    {130, "Connecting to server ( %s )..."},
    {131, "Requesting server move association..."},
    {132, "Retrieving report..."},
    {133, "Search completed.   [ %d ] retrieved, [ %d ] filtered out."},
    {134, "Retrieving dose report %d ok!"},
    {138, "Retrieving cancelled."},
    {143, "Report not found on server ( %s )."},
    {144, "Retrieving report failed."},
    {145, "Velora AE title may different with DICOM node server' configuration. Please check!"},
    {148, "New report not found on server ( %s )."},
    {57344, "Velora"},
    {57348, "Connecting to server ( %s ) failed."},
    {57349, "The connection is rejected by the server ( %s ).\n Please check your DICOM node configuration. "},
    {57351, "Server ( %s ) does not respond."},
    {57352, "Server ( %s ) is responding."},
    {57353, "Couldn't found server ( %s ) in configuration. "},
    {57354, "Couldn't found server ( %s ) in configuration. \n\nContinue update server ( %s )?"},
    {57355, "Checking for Server ( %s )..."},
    {57358, "Couldn't found server infomation!"},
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

/*
 * Looks texts up by number in one constant table and, for texts with a name in them, fills the
 * placeholder. StringWithName() gets its format from GetString() and runs std::snprintf twice,
 * first to measure the result and then to write it. The table is never modified, so lookups from
 * several threads need no lock.
 */
#include "shell/StringTable.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The numbers have gaps and need not be sorted for the lookup, but each must stay unique, since a
// second entry with the same number would never be found. Texts with %s or %d serve as printf
// formats: changing the number, order or type of their placeholders means changing the code that
// supplies the arguments too.
const std::pair<int, const char*> kStrings[] = {
    {101, "&About Velora..."},
    {103, "Windows sockets initialization failed."},
    {104, "Velora encountered an unexpected error, quit..."},
    {106, "Please enter DICOM node name."},
    {107, "Please enter DICOM node AE title."},
    {108, "Name or title cannot exceed 16 characters. Please re-enter."},
    {109, "Please enter DICOM node port."},
    {110, "Invalid DICOM node port."},
    {112, "Unable to save report."},
    {115, "Report not found."},
    {116, "Do you want to delete?"},
    {117, "DICOM node is not found. Please set it up in DICOM node configuration."},
    {119, "Report is loaded. "},
    {120, "Unable to load report."},
    {121, "Parsing dose report..."},
    {123, "Unable to merge report."},
    {125, "Selected: %d"},
    {126, "Deleted: %d"},
    {127, "Total: %d"},
    {128, "Report is closed."},
    {129, "Initializing network..."},
    {130, "Connecting to server ( %s )..."},
    {131, "Requesting server move association..."},
    {132, "Retrieving report..."},
    {133, "Search completed.   [ %d ] retrieved, [ %d ] filtered out."},
    {134, "Retrieving dose report %d ok!"},
    {136, "Save dose report complete!    File name:  %s"},
    {137, "Quitting search..."},
    {138, "Retrieving cancelled."},
    {139, "Do you want to quit?"},
    {140, "Do you want to save dose report?"},
    {141, "Save configuration failed."},
    {142, "Discard changes?"},
    {143, "Report not found on server ( %s )."},
    {144, "Retrieving report failed."},
    {145, "Velora AE title may different with DICOM node server' configuration. Please check!"},
    {146, "Velora IP port ( %d ) already in use.\nPlease use another one!"},
    {147, "Please enter DICOM node IP address."},
    {148, "New report not found on server ( %s )."},
    {150, "Saving dose report %d successful!"},
    {151, "Merge completed. [ %d ] merged, [ %d ] filtered out."},
    {152, "Type: %s"},
    {153, "Load completed. [ %d ] loaded, [ %d ] filtered out."},
    {32771, "Query"},
    {32772, "Open file"},
    {32773, "Close file"},
    {32774, "Save to xml"},
    {32775, "Delete item(s)"},
    {32776, "DICOM node configuration"},
    {32777, "Column configuration"},
    {32779, "Merge file"},
    {32781, "Update"},
    {32783, "Export to Excel"},
    {32785, "Help"},
    {32786, "Import file"},
    {57344, "Velora"},
    {57346, "Study date range is invalid."},
    {57348, "Connecting to server ( %s ) failed."},
    {57349,
     "The connection is rejected by the server ( %s ).\n Please check your DICOM node configuration. "},
    {57350, "Server name should start with a non digits."},
    {57351, "Server ( %s ) does not respond."},
    {57352, "Server ( %s ) is responding."},
    {57353, "Couldn't find server ( %s ) in configuration. "},
    {57354, "Couldn't find server ( %s ) in configuration. \n\nContinue update server ( %s )?"},
    {57355, "Checking for Server ( %s )..."},
    {57356, "Export to excel failed!"},
    {57358, "Couldn't find server information!"},
    {57359, "User cancelled!"},
    {57361, "The file %s already exists. Do you want to replace the existing file?"},
    {57362, "DICOM node name ( %s ) already exists!"},
    {57363, "Connection to ( %s ) aborted!"},
    {57365, "The spreadsheet can hold up to 1048575 items per sheet. Not all the item(s) are "
            "exported.\nContinue anyway?"},
    {57366, "Can't find help file!"},
    {57367, "Please select SR type!"},
    {57368, "Different SR reports cannot be merged!"},
    {57369, "Velora IP port has been changed, Please restart!"},
    {57370, "Load SR completed.  [ %d ] loaded, [ %d ] filtered out, [ %d ] invalid."},
    {57371, "Birth date range is invalid."},
};

} // namespace

// Scans the table from the top and returns the first match. The pointer refers to a string
// literal, so it stays valid for the whole run and the caller must not free it.
const char* GetString(int id) {
    for (const auto& [number, text] : kStrings)
        if (number == id)
            return text;
    return "";
}

// The id must belong to a text whose only placeholder is a single %s, such as 130 or 152, because
// exactly one string argument is passed. A percent sign inside the name is harmless, as the name
// is an argument and not part of the format.
std::string StringWithName(int id, const std::string& text) {
    const char* format = GetString(id);
    // With a null buffer and size 0 nothing is written; the result is the length the full text
    // needs, without its terminator. Id 152 with the name "CT" gives "Type: CT", so 8.
    const int length = std::snprintf(nullptr, 0, format, text.c_str());
    // A negative length means formatting failed; the text is then returned with its placeholder
    // unfilled.
    if (length <= 0)
        return format;
    // One more than the length, for the terminator std::snprintf always writes: 9 bytes for a text
    // of 8.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
    // Built from the length, which leaves the terminator out of the string.
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

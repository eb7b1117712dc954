#include "dicom/NetworkErrorText.h"

#include "shell/StringTable.h"

#include <dcmtk/dcmnet/cond.h>

#include <cstdio>
#include <vector>

std::string StringWithName(int id, const std::string& text) {
    const char* format = GetString(id);
    const int length = std::snprintf(nullptr, 0, format, text.c_str());
    if (length <= 0)
        return format;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string NetworkErrorText(const OFCondition& condition, const std::string& nodeName) {
    // Equal means same module, code and status; the toolkit's texts of these vary. DCMTK 3.6
    // reports a connect that was refused or timed out as a TCP initialisation error of its own
    // rather than as a failed request: to the user both are a failed connection.
    if (condition == DUL_REQUESTASSOCIATIONFAILED ||
        (condition.module() == OFM_dcmnet && condition.code() == DULC_TCPINITERROR))
        return StringWithName(57348, nodeName);
    if (condition == DUL_ASSOCIATIONREJECTED)
        return StringWithName(57349, nodeName);
    if (condition == DUL_PEERABORTEDASSOCIATION)
        return StringWithName(57363, nodeName);
    char code[16];
    std::snprintf(code, sizeof code, "%04x:%04x ", condition.module(), condition.code());
    return code + std::string(condition.text());
}

std::string UnknownCallerHint(const OFCondition& condition, const std::string& ownAeTitle) {
    if (condition != DUL_PEERABORTEDASSOCIATION)
        return {};
    return "The node ended the search: it may not know Velora's AE title (" + ownAeTitle +
           "): add it to the node's modality list.";
}

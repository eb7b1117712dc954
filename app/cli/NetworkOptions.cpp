/*
 * Wraps loadNodeConfiguration and, when a named node is not found with --config given, replaces
 * its error with one that lists the names of the configured nodes, or "none".
 */
#include "cli/NetworkOptions.h"

#include "cli/CliSupport.h"

bool loadNetworkNode(const CliArguments& arguments, const char* command, const std::string& nodeName,
                     AppConfig& config, const DicomNode*& node, std::string& error) {
    if (loadNodeConfiguration(arguments, command, nodeName, config, node, error))
        return true;
    // Without a node name or --config, the error from loadNodeConfiguration stands.
    if (nodeName.empty() || arguments.option("--config").empty())
        return false;
    std::string configured;
    for (const DicomNode& candidate : config.nodes())
        configured += (configured.empty() ? "" : ", ") + candidate.name();
    error = "no DICOM node '" + nodeName + "'; configured: " + (configured.empty() ? "none" : configured);
    return false;
}

// What the network commands share: the node loaded from the configuration, its error text
// naming the nodes the configuration holds.
#pragma once

#include "cli/CliArguments.h"
#include "config/AppConfig.h"

#include <string>

// loadNodeConfiguration, with "no DICOM node 'NAME'; configured: A, B" for a missing node.
bool loadNetworkNode(const CliArguments& arguments, const char* command, const std::string& nodeName,
                     AppConfig& config, const DicomNode*& node, std::string& error);

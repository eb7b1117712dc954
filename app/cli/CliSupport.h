// Pieces the velora-cli commands share: the report type and configuration
// options, and the message queue nobody shows.
#pragma once

#include "cli/CliArguments.h"

#include <string>

class SessionManager;
enum class SrType : int32_t;

// "ct", "xray" or "mammo"; None for any other name.
SrType srTypeFromOption(const std::string& name);

// Loads --config (its last report type becomes current) and then applies
// --type, which wins; false with a usage error for an unknown type.
bool applyConfigAndType(const CliArguments& arguments, const char* command, std::string& error);

// The --type given; None when absent.
SrType typeOption(const CliArguments& arguments);

class AppConfig;
class DicomNode;
struct ExportRequest;

// Sets the request's survey groupings from a --group-by value ("age",
// "scanner" or both, comma-separated); false with a usage error otherwise.
bool applyGrouping(const std::string& grouping, ExportRequest& request, std::string& error);

// Loads the configuration --config names (required: the nodes and the own AE
// title come only from a configuration named on the command line) and, for a
// non-empty nodeName, finds that node; false with a usage error.
bool loadNodeConfiguration(const CliArguments& arguments, const char* command, const std::string& nodeName,
                           AppConfig& config, const DicomNode*& node, std::string& error);

// Empties the message queue, freeing the payloads receivers own.
void discardMessages();

// Reads a dose-report file into the workspace, taking its declared encoding
// for a later save; false when it did not read or is not a dose-report file.
bool readReportFile(const std::string& file, SessionManager& workspace);

// Pieces the velora-cli commands share: the report type and configuration
// options, and the message queue nobody shows.
#pragma once

#include "cli/CliArguments.h"

#include <string>

enum class SrType : int32_t;

// "ct", "xray" or "mammo"; None for any other name.
SrType srTypeFromOption(const std::string& name);

// Loads --config (its last report type becomes current) and then applies
// --type, which wins; false with a usage error for an unknown type.
bool applyConfigAndType(const CliArguments& arguments, const char* command, std::string& error);

// Empties the message queue, freeing the payloads receivers own.
void discardMessages();

// velora-cli echo: C-ECHO of a configured DICOM node, as the node dialog's Verify button
// sends it.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/NetworkOptions.h"

#include "config/AppConfig.h"
#include "dicom/Verification.h"

#include <cstdio>
#include <utility>

namespace {

// Complete in itself: this command takes no criteria options, so nothing is appended when it is
// printed.
const char* kEchoHelp = "usage: velora-cli echo NAME --config FILE\n"
                        "\n"
                        "Sends a C-ECHO to the DICOM node NAME of the configuration file, calling\n"
                        "with the configured own AE title, and prints the status texts as the main\n"
                        "window shows them.\n"
                        "\n"
                        "Exit status: 0 when the node answered, 1 otherwise, 2 for a usage error\n"
                        "(including a node name the configuration does not hold).\n"
                        "\n";

} // namespace

int runEcho(const std::vector<std::string>& args) {
    const CliArguments parsed = parseCliArguments(args, {"--config"}, {"--help"});
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "velora-cli echo: %s\n\n%s", message.c_str(), kEchoHelp);
        return kExitUsage;
    };
    // Tested before the parse error and the node name, so help needs neither a node nor a
    // configuration.
    if (parsed.has("--help")) {
        std::fputs(kEchoHelp, stdout);
        return kExitOk;
    }
    if (!parsed.error.empty())
        return usage(parsed.error);
    // The parser files every argument that is not an option under files; here that one entry is
    // the node name, not a path.
    if (parsed.files.size() != 1)
        return usage("give one node name");

    AppConfig config;
    const DicomNode* node = nullptr;
    std::string error;
    // An unknown node name ends up here as well, which is why it returns 2 and not 1.
    if (!loadNetworkNode(parsed, "echo", parsed.files.front(), config, node, error))
        return usage(error);

    // The verification itself says nothing of what a node lacks.
    for (const auto& [value, what] :
         {std::pair{node->ipAddress(), "IP address"}, std::pair{node->port(), "port"},
          std::pair{node->aeTitle(), "AE title"}}) {
        // The values are tested in the order listed and the first empty one is named. The command
        // line was right in this case, so the status is 1 and no help is printed.
        if (value.empty()) {
            std::fprintf(stderr, "velora-cli echo: node '%s' has no %s in the configuration\n",
                         node->name().c_str(), what);
            return kExitFailure;
        }
    }
    // The callback prints each status text as it arrives. Without the flush, output sent to a pipe
    // or file would sit in the buffer while the node is being waited for.
    const bool answered =
        VerifyNode(node->name(), node->aeTitle(), node->port(), node->ipAddress(), config.ownAeTitle(),
                   config.timeoutSeconds(), [](const std::string& text) {
                       std::printf("%s\n", text.c_str());
                       std::fflush(stdout);
                   });
    return answered ? kExitOk : kExitFailure;
}

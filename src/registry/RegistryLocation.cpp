/*
 * Decides which database the registry uses and derives names for it that can be shown. resolve()
 * sets kind and target together, and the naming methods rely on that pair: a Postgres target
 * contains "://".
 */
#include "registry/RegistryLocation.h"

#include "shell/AppFolders.h"

#include <filesystem>

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 compares only the start of the text.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string RegistryLocation::defaultFile() {
    return dataFolder() + "registry.sqlite";
}

RegistryLocation RegistryLocation::resolve(const std::string& given, const std::string& configured) {
    const std::string& text = !given.empty() ? given : configured;
    RegistryLocation location;
    if (text.empty()) {
        location.target = defaultFile();
    } else if (startsWith(text, "postgresql://") || startsWith(text, "postgres://")) {
        location.kind = Kind::Postgres;
        location.target = text;
    } else {
        location.target = startsWith(text, "sqlite:") ? text.substr(7) : text;
    }
    return location;
}

std::string RegistryLocation::displayName() const {
    if (kind == Kind::Sqlite)
        return target;
    // postgresql://[user[:password]@][host][:port][/database][?options]
    const std::size_t scheme = target.find("://") + 3;
    std::string rest = target.substr(scheme);
    rest = rest.substr(0, rest.find('?'));
    const std::size_t slash = rest.find('/');
    const std::size_t at = rest.rfind('@', slash == std::string::npos ? rest.size() : slash);
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    return target.substr(0, scheme) + rest;
}

std::string RegistryLocation::resultSetName(std::size_t maxLength) const {
    std::string name;
    if (kind == Kind::Sqlite) {
        name = std::filesystem::path(target).filename().string();
    } else {
        const std::string shown = displayName();
        const std::size_t slash = shown.find('/', shown.find("://") + 3);
        name = slash == std::string::npos ? std::string() : shown.substr(slash + 1);
        if (name.empty())
            name = "postgresql";
    }
    if (name.size() > maxLength) {
        // Steps back while the first dropped byte continues a UTF-8 character: "aé" (61 C3 A9) cut
        // at 2 would split the é, so cut becomes 1 and "a" remains.
        std::size_t cut = maxLength;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

// Where the program's own files go: beside the executable when that folder is writable (a build
// tree, a copy in one folder), else in the user's configuration and data folders.
#pragma once

#include <functional>
#include <string>

class AppFolders {
public:
    // True when the program may create files in the folder.
    using WritableCheck = std::function<bool(const std::string& folder)>;
    // The value of an environment variable; empty when unset.
    using Environment = std::function<std::string(const char* name)>;

    // [in] executableFolder: with a trailing '/' (empty: the working folder).
    // [in] writable: asked once about executableFolder.
    // [in] environment: supplies HOME, XDG_CONFIG_HOME and XDG_DATA_HOME.
    AppFolders(std::string executableFolder, const WritableCheck& writable, const Environment& environment);

    // access(2) with W_OK; the empty folder is the working folder.
    static bool isWritable(const std::string& folder);
    // getenv, the unset variable giving the empty text.
    static std::string processEnvironment(const char* name);

    // The folder of velora_conf.xml and temp.xml, with a trailing '/'.
    const std::string& configFolder() const { return m_configFolder; }
    // The folder of Log/ and ReceivedSR/, with a trailing '/'.
    const std::string& dataFolder() const { return m_dataFolder; }
    // A read-only file shipped with the program: beside the executable, else in the installed
    // data folder <executable folder>/../share/velora/; the path beside the executable when it is
    // in neither.
    std::string resourceFile(const std::string& name) const;
    // True when the user's folders stand in for the executable's.
    bool usesUserFolders() const { return m_usesUserFolders; }

private:
    std::string m_executableFolder;
    std::string m_configFolder;
    std::string m_dataFolder;
    bool m_usesUserFolders = false;
};

// The running program's folders (executableFolder(), isWritable, the process environment), settled
// on the first call. configFolder() creates the user's configuration folder when it is the one
// used, since the configuration's writer expects its folder to exist; the log and the received
// reports create their own folders below dataFolder().
std::string configFolder();
std::string dataFolder();
std::string resourceFile(const std::string& name);

// A folder only this user can enter, for temporary files that others must not read or
// replace (the export's input and workbooks): "velora" in $XDG_RUNTIME_DIR, else
// "velora-<uid>" in $TMPDIR or /tmp, made with mode 0700. Empty when the folder cannot be
// made, or exists but is a link, someone else's, or open to others. With a trailing '/'.
std::string privateTempFolder(const AppFolders::Environment& environment);
std::string privateTempFolder();

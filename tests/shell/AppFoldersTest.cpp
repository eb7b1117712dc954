/*
 * Checks where the program puts its files, without touching the real user's folders: the
 * environment comes from a map and the writability answer from a lambda, so both can be set case
 * by case. AppFolders takes the executable's folder, that check and the environment lookup, and
 * its answers are compared as exact strings, trailing slash included. The later tests use real
 * folders below a ScratchDir for the access check, the resource lookup and privateTempFolder. One
 * test calls the free functions instead, and so depends on where the test program itself lies.
 */
#include "shell/AppFolders.h"
#include "shell/ExecutableFolder.h"
#include "shell/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Stands in for getenv: an unset name gives an empty string, so a test can't tell unset from
// empty. The lambda holds its own copy of the map, because callers pass temporaries that are gone
// once the call ends.
AppFolders::Environment environmentOf(const std::map<std::string, std::string>& values) {
    return [values](const char* name) {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    };
}

} // namespace

TEST(AppFoldersTest, WritableExecutableFolderKeepsEverythingBesideItElseTheUsersFolders) {
    struct FolderCase {
        const char* title;
        bool writable;
        std::map<std::string, std::string> environment;
        std::string config;
        std::string data;
    };
    const std::map<std::string, std::string> xdg{
        {"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/xdg/config"}, {"XDG_DATA_HOME", "/xdg/data/"}};
    // The config and data columns are full results. For example "/xdg/data/" and "/xdg/data" both
    // have to give "/xdg/data/Velora/", so a slash is added only where it is missing. With HOME
    // alone, "/home/ann" leads to "/home/ann/.config/Velora/".
    const FolderCase cases[] = {
        {"a writable folder wins over the user's folders", true, xdg, "/opt/velora/bin/", "/opt/velora/bin/"},
        {"the XDG folders, with or without their trailing slash", false, xdg, "/xdg/config/Velora/",
         "/xdg/data/Velora/"},
        {"without XDG variables the home's .config and .local/share",
         false,
         {{"HOME", "/home/ann"}},
         "/home/ann/.config/Velora/",
         "/home/ann/.local/share/Velora/"},
        {"relative XDG values are ignored",
         false,
         {{"HOME", "/home/ann/"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}},
         "/home/ann/.config/Velora/",
         "/home/ann/.local/share/Velora/"},
        {"each XDG variable stands on its own",
         false,
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/xdg/data"}},
         "/home/ann/.config/Velora/",
         "/xdg/data/Velora/"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Filled by the check below. It stays empty if the constructor doesn't call the check,
        // which then fails the first comparison.
        std::string asked;
        const AppFolders folders(
            "/opt/velora/bin/",
            [&](const std::string& folder) {
                asked = folder;
                return c.writable;
            },
            environmentOf(c.environment));
        EXPECT_EQ(asked, "/opt/velora/bin/");
        EXPECT_EQ(folders.configFolder(), c.config);
        EXPECT_EQ(folders.dataFolder(), c.data);
        // The flag is the opposite of writable in every case, even where the user's folders come
        // from HOME rather than from XDG variables.
        EXPECT_EQ(folders.usesUserFolders(), !c.writable);
    }
}

TEST(AppFoldersTest, TheAccessCheckTellsWritableFoldersFromMissingOnes) {
    testsupport::ScratchDir dir;
    EXPECT_TRUE(AppFolders::isWritable(dir.path().string() + "/"));
    EXPECT_FALSE(AppFolders::isWritable((dir / "missing").string() + "/"));
    // Takes the write bit away but leaves the folder readable and enterable, so that only the
    // write permission decides the answer.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser may write anywhere, so only others see the folder read-only.
    EXPECT_EQ(AppFolders::isWritable(dir.path().string() + "/"), ::geteuid() == 0);
    // Entries can't be added to or removed from a folder without write permission, so it is given
    // back before dir goes out of scope.
    fs::permissions(dir.path(), fs::perms::owner_all);
}

TEST(AppFoldersTest, ResourcesComeFromBesideTheExecutableElseFromTheInstalledDataFolder) {
    struct ResourceCase {
        const char* title;
        bool beside;
        bool installed;
        std::string expected; // below the scratch folder
    };
    // The expected path is compared as text, so the installed copy has to come back as
    // "share/velora/..." next to "bin", without a ".." left in it. When neither file exists the
    // answer is still a path, not an empty string, so a caller can't take the result as proof that
    // the file is there.
    const ResourceCase cases[] = {
        {"beside the executable first", true, true, "bin/velora_help.pdf"},
        {"the installed copy when there is none beside", false, true, "share/velora/velora_help.pdf"},
        {"the path beside the executable when there is none at all", false, false, "bin/velora_help.pdf"},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::ScratchDir dir;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "share/velora");
        if (c.beside)
            testsupport::writeFile(dir / "bin/velora_help.pdf", "beside");
        if (c.installed)
            testsupport::writeFile(dir / "share/velora/velora_help.pdf", "installed");
        // The check says no, so config and data would go below /home/ann, yet the resource is
        // still looked for around the executable.
        const AppFolders folders((dir / "bin").string() + "/", [](const std::string&) { return false; },
                                 environmentOf({{"HOME", "/home/ann"}}));
        EXPECT_EQ(folders.resourceFile("velora_help.pdf"), (dir / c.expected).string());
    }
}

// Holds only while the test program runs from a folder it may write to. The log folder is formed
// by plain appending, which works because executableFolder() ends with a slash.
TEST(AppFoldersTest, TheProgramInItsBuildFolderKeepsItsFilesBesideItself) {
    EXPECT_EQ(configFolder(), executableFolder());
    EXPECT_EQ(dataFolder(), executableFolder());
    EXPECT_EQ(logFolder(), executableFolder() + "Log/");
}

TEST(AppFoldersTest, ThePrivateTemporaryFolderIsOnlyEverTheUsersOwn) {
    testsupport::ScratchDir dir;
    const std::string runtime = (dir / "runtime").string();
    fs::create_directories(runtime);
    // In the session's runtime folder, made private.
    const std::string made = privateTempFolder(environmentOf({{"XDG_RUNTIME_DIR", runtime}}));
    EXPECT_EQ(made, runtime + "/velora/");
    // The mask leaves out the set-id and sticky bits; of the rest exactly the owner's three must
    // be set.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // A second call meets the folder made by the first and has to accept it, giving the same path.
    EXPECT_EQ(privateTempFolder(environmentOf({{"XDG_RUNTIME_DIR", runtime}})), made);

    // Without one, below TMPDIR with the user's number; refused when others may enter it or
    // when it is a link laid there beforehand.
    const std::string shared = (dir / "tmp").string();
    fs::create_directories(shared);
    const std::string ours = shared + "/velora-" + std::to_string(::getuid());
    EXPECT_EQ(privateTempFolder(environmentOf({{"TMPDIR", shared}})), ours + "/");
    // Needs the folder that the call above created. Group read and enter rights are enough for the
    // refusal, which shows as an empty string.
    fs::permissions(ours, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(privateTempFolder(environmentOf({{"TMPDIR", shared}})), "");
    // Frees the name, as the link could not be created over an existing folder. Plain remove will
    // do because nothing was put inside.
    fs::remove(ours);
    fs::create_directory_symlink(runtime, ours);
    EXPECT_EQ(privateTempFolder(environmentOf({{"TMPDIR", shared}})), "");
}

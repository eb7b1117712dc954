// The files a command writes on the way to its outputs (a save's temporary
// file, the export's copy of the reports), kept in a list that a signal
// handler can walk: an interrupted command leaves none of them behind.
#pragma once

#include <string>

class TemporaryFiles {
public:
    // Registers the path; a negative handle when the list is full (the file
    // is then only removed by its owner).
    static int Add(const std::string& path);
    // mkstemp on the pattern, then Add, with an interrupt that arrives in
    // between held back until the file is registered. The descriptor, or -1
    // when no file could be made; handle receives Add's result.
    static int CreateRegistered(std::string& pattern, int& handle);
    // Forgets the path (its owner renamed or removed it).
    static void Forget(int handle);
    // Unlinks every registered file; async-signal-safe.
    static void RemoveAll();
    // Handlers for SIGINT and SIGTERM that remove every registered file and
    // end the process with status 130.
    static void RemoveOnInterrupt();

    // A registered file removed, if it still exists, when the scope ends.
    class Scoped {
    public:
        explicit Scoped(std::string path);
        // Takes over a registration CreateRegistered made.
        Scoped(std::string path, int handle) : m_path(std::move(path)), m_handle(handle) {}
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;
        const std::string& path() const { return m_path; }

    private:
        std::string m_path;
        int m_handle;
    };
};

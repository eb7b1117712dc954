// A file written beside its target under a unique name and renamed over the
// target only when all of it was written, so that a failed or cancelled save
// leaves the earlier file as it was; an interrupted one leaves nothing
// (TemporaryFiles).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class AtomicFile {
public:
    explicit AtomicFile(const std::string& target);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be created.
    bool isOpen() const { return m_file != nullptr; }
    // False on a short write; every later write fails too.
    bool write(std::string_view text);
    // Flushes, syncs and closes the temporary file, then renames it over the
    // target; false (and the target untouched) when any step failed.
    bool commit();

private:
    void discard();

    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_failed = false;
    int m_registration = -1; // in TemporaryFiles while the temporary file exists
};

// The serial numbers of the last accepted searches, newest first, kept
// between runs in a small XML file (temp.xml).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SerialNumberHistory {
public:
    static constexpr std::size_t kMaxEntries = 5;

    // [in] path: the history file; it is read by load and written by save.
    explicit SerialNumberHistory(std::string path);

    // The file's non-empty entries in attribute order; a missing or
    // unreadable file gives an empty history and false.
    bool load();
    // Moves the serial to the front (equal entries removed, exact compare)
    // and keeps the newest kMaxEntries.
    void add(const std::string& serial);
    // Writes the whole history anew; false when the file cannot be written.
    bool save() const;

    const std::vector<std::string>& entries() const { return m_entries; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_entries;
};

// The entries of a zip file as its central directory lists them, for
// copying them into another zip file without inflating them again, or for
// reading one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZipReader {
public:
    struct Entry {
        std::string name;
        std::uint16_t method = 0; // 0 stored, 8 deflated
        std::uint16_t time = 0;   // MS-DOS time and date
        std::uint16_t date = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t dataOffset = 0; // where its stored bytes begin in the file
    };

    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // False with the reason when the file is no zip file this reads
    // (one disk, zip64 included).
    bool open(const std::string& path, std::string* error);
    const std::vector<Entry>& entries() const { return m_entries; }
    // The file, for copying an entry's stored bytes.
    int descriptor() const { return m_fd; }
    // The entry's content, inflated.
    bool read(const Entry& entry, std::string& out, std::string* error) const;

private:
    bool readAt(std::uint64_t offset, void* data, std::size_t size) const;

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::vector<Entry> m_entries;
};

// A zip file written entry by entry, each entry's stored bytes given as
// they are (already deflated, or copied from another zip file); zip64
// records are added where a size or an offset needs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZipWriter {
public:
    struct EntryInfo {
        std::string name;
        std::uint16_t method = 8; // 0 stored, 8 deflated
        std::uint16_t time = 0;   // MS-DOS time and date; 0x21 is 1980-01-01
        std::uint16_t date = 0x21;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
    };

    // [in] fd: an empty file open for writing, left open.
    // [in] alwaysZip64: zip64 records for every entry and the end, needed or not.
    explicit ZipWriter(int fd, bool alwaysZip64 = false) : m_fd(fd), m_alwaysZip64(alwaysZip64) {}

    // The local header; the entry's compressedSize bytes follow through
    // write and copy, then end.
    bool begin(const EntryInfo& entry);
    bool write(std::string_view bytes);
    // length bytes of another file from offset.
    bool copy(int fd, std::uint64_t offset, std::uint64_t length);
    // False when the bytes given differ from the size announced.
    bool end();
    // The central directory and the end records.
    bool finish();

private:
    struct Written {
        EntryInfo info;
        std::uint64_t offset = 0;
    };
    bool put(const void* data, std::size_t size);

    int m_fd;
    bool m_alwaysZip64;
    std::uint64_t m_position = 0;
    std::uint64_t m_entryStart = 0; // where the open entry's stored bytes begin
    bool m_failed = false;
    std::vector<Written> m_entries;
};

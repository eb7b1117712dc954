/*
 * Lists a zip file's entries from the central directory near its end and gives the content of one
 * on request. open finds the end record, loads the directory whole and looks up each entry's local
 * header to learn where its data begins; read then works from the offsets and sizes that open has
 * checked. Both reach the file through readAt, which holds every access to the file size taken in
 * open. Failures come back as false with a reason.
 */
#include "export/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Zip numbers are little-endian, so they are put together byte by byte, whatever the host's byte
// order or the alignment of p: the bytes 50 4b give 0x4b50.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

constexpr std::uint32_t kCentralEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& reason) {
    if (error)
        *error = reason;
    return false;
}

} // namespace

ZipReader::~ZipReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ZipReader::readAt(std::uint64_t offset, void* data, std::size_t size) const {
    // Compared by subtraction, since offset + size could wrap for a huge offset read from the
    // file.
    if (offset > m_size || size > m_size - offset)
        return false;
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so the method can
        // be const. It may return fewer bytes than asked, hence the loop; 0 means the file ended
        // early and counts as a failure.
        const ssize_t got = ::pread(m_fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ZipReader::open(const std::string& path, std::string* error) {
    m_entries.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        return fail(error, "cannot read " + path);
    // Set before the first readAt, which checks its range against it.
    m_size = static_cast<std::uint64_t>(status.st_size);
    const std::string broken = path + " is no readable zip file";

    // The end record stands last, before a comment of at most 64 kB.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, 22 + 65535));
    std::vector<unsigned char> end(tail);
    if (tail < 22 || !readAt(m_size - tail, end.data(), tail))
        return fail(error, broken);
    // The end record is 22 bytes long without its comment, so the search starts at the last place
    // it fits and moves towards the front. With no comment the first try matches.
    std::size_t at = tail - 22;
    while (le32(&end[at]) != kEnd) {
        if (at == 0)
            return fail(error, broken);
        --at;
    }
    std::uint64_t count = le16(&end[at + 10]);
    std::uint64_t directorySize = le32(&end[at + 12]);
    std::uint64_t directoryOffset = le32(&end[at + 16]);
    const std::uint64_t endOffset = m_size - tail + at;
    // A field with all bits set says that the real value is in the zip64 end record. The 20-byte
    // locator directly before the end record gives that record's offset at its byte 8.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        unsigned char locator[20], end64[56];
        if (endOffset < 20 || !readAt(endOffset - 20, locator, sizeof locator) ||
            le32(locator) != kEnd64Locator || !readAt(le64(locator + 8), end64, sizeof end64) ||
            le32(end64) != kEnd64)
            return fail(error, broken);
        count = le64(end64 + 32);
        directorySize = le64(end64 + 40);
        directoryOffset = le64(end64 + 48);
    }
    // Also limits the allocation below to the size of the file, whatever the end record claims.
    if (directoryOffset > m_size || directorySize > m_size - directoryOffset)
        return fail(error, broken);
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!readAt(directoryOffset, directory.data(), directory.size()))
        return fail(error, broken);

    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // pos moves on only after the whole entry was found to fit, so the subtraction cannot
        // wrap. A count larger than the directory holds ends here.
        if (directory.size() - pos < 46 || le32(&directory[pos]) != kCentralEntry)
            return fail(error, broken);
        const unsigned char* p = &directory[pos];
        Entry entry;
        entry.method = le16(p + 10);
        entry.time = le16(p + 12);
        entry.date = le16(p + 14);
        entry.crc = le32(p + 16);
        entry.compressedSize = le32(p + 20);
        entry.size = le32(p + 24);
        const std::size_t nameLength = le16(p + 28), extraLength = le16(p + 30), commentLength = le16(p + 32);
        std::uint64_t localOffset = le32(p + 42);
        if (directory.size() - pos - 46 < nameLength + extraLength + commentLength)
            return fail(error, broken);
        entry.name.assign(reinterpret_cast<const char*>(p + 46), nameLength);
        // The zip64 extra field holds, in this order, the values too large for their 32-bit fields.
        const unsigned char* extra = p + 46 + nameLength;
        // A field whose length runs past the extra area ends the loop, and the values read so far
        // stay as they are.
        for (std::size_t e = 0; e + 4 <= extraLength;) {
            const std::uint16_t id = le16(extra + e), length = le16(extra + e + 2);
            if (e + 4 + length > extraLength)
                break;
            if (id == 0x0001) {
                const unsigned char* value = extra + e + 4;
                std::size_t left = length;
                // A value is present only for a field that is all ones. If just the local offset
                // is, the first 8 bytes belong to it and not to the size.
                for (std::uint64_t* field : {&entry.size, &entry.compressedSize, &localOffset})
                    if (*field == 0xFFFFFFFF && left >= 8) {
                        *field = le64(value);
                        value += 8;
                        left -= 8;
                    }
            }
            e += 4 + length;
        }
        pos += 46 + nameLength + extraLength + commentLength;
        unsigned char local[30];
        if (!readAt(localOffset, local, sizeof local) || le32(local) != kLocalHeader)
            return fail(error, broken);
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the directory's, so the data offset comes from there. A header at 100 with an 8-byte
        // name and 20 extra bytes puts the data at 158.
        entry.dataOffset = localOffset + 30 + le16(local + 26) + le16(local + 28);
        if (entry.dataOffset > m_size || entry.compressedSize > m_size - entry.dataOffset)
            return fail(error, broken);
        m_entries.push_back(std::move(entry));
    }
    return true;
}

bool ZipReader::read(const Entry& entry, std::string& out, std::string* error) const {
    const std::string broken = "the zip entry " + entry.name + " cannot be read";
    std::string stored(static_cast<std::size_t>(entry.compressedSize), '\0');
    if (!readAt(entry.dataOffset, stored.data(), stored.size()))
        return fail(error, broken);
    if (entry.method == 0) {
        out = std::move(stored);
        return true;
    }
    // zlib counts its input and output in uInt, so larger entries are refused rather than cut
    // short by the casts below.
    if (entry.method != 8 || entry.size > std::numeric_limits<uInt>::max() ||
        stored.size() > std::numeric_limits<uInt>::max())
        return fail(error, broken);
    out.assign(static_cast<std::size_t>(entry.size), '\0');
    z_stream stream{};
    // Negative window bits mean raw deflate data, without the zlib header and checksum; zip
    // entries are stored that way. 15 allows the full 32 kB window.
    if (inflateInit2(&stream, -15) != Z_OK)
        return fail(error, broken);
    stream.next_in = reinterpret_cast<Bytef*>(stored.data());
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // One call is enough because all input is present and out has the announced size. A stream
    // that holds more than that does not reach Z_STREAM_END.
    const int result = inflate(&stream, Z_FINISH);
    // The second test catches a stream that ends before filling out.
    const bool whole = result == Z_STREAM_END && stream.total_out == entry.size;
    inflateEnd(&stream);
    if (!whole ||
        crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) != entry.crc)
        return fail(error, broken);
    return true;
}

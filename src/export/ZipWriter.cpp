/*
 * Writes a zip file front to back, without seeking back to correct anything. For each entry the
 * calls are begin, then write or copy for its stored bytes, then end; finish comes once after the
 * last entry and writes the directory from what begin recorded. All output passes through put,
 * which keeps the position that the offsets are taken from. The first failure is kept in m_failed,
 * so later calls write nothing more and return false.
 */
#include "export/ZipWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

void add16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
void add32(std::string& out, std::uint64_t value) {
    add16(out, value & 0xFFFF);
    add16(out, (value >> 16) & 0xFFFF);
}

void add64(std::string& out, std::uint64_t value) {
    add32(out, value & kMax32);
    add32(out, value >> 32);
}

} // namespace

bool ZipWriter::put(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && !m_failed) {
        const ssize_t done = ::write(m_fd, bytes, size);
        // A signal that interrupts the call before anything was written is no failure, so the same
        // bytes are tried again.
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            m_failed = true;
            break;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
        // Counted from 0 and not asked of the descriptor, so the offsets are right only if the
        // file was empty at the start.
        m_position += static_cast<std::uint64_t>(done);
    }
    return !m_failed;
}

bool ZipWriter::begin(const EntryInfo& entry) {
    // The limit itself needs zip64 too, because 0xFFFFFFFF in a 32-bit field is the mark for a
    // value kept in the extra field.
    const bool zip64 = m_alwaysZip64 || entry.size >= kMax32 || entry.compressedSize >= kMax32;
    std::string header;
    add32(header, 0x04034b50);
    add16(header, zip64 ? 45 : 20); // the version needed: 4.5 has zip64
    add16(header, 0);               // no flags: the sizes are known here
    add16(header, entry.method);
    add16(header, entry.time);
    add16(header, entry.date);
    add32(header, entry.crc);
    add32(header, zip64 ? kMax32 : entry.compressedSize);
    add32(header, zip64 ? kMax32 : entry.size);
    add16(header, entry.name.size());
    // 20 bytes: 2 for the id, 2 for the length and 8 for each size. The local header carries both
    // sizes even if only one is too large.
    add16(header, zip64 ? 20 : 0);
    header += entry.name;
    if (zip64) {
        add16(header, 0x0001);
        add16(header, 16);
        add64(header, entry.size);
        add64(header, entry.compressedSize);
    }
    // Recorded before the header is written, while m_position is still the header's offset, which
    // the directory has to give.
    m_entries.push_back({entry, m_position});
    if (!put(header.data(), header.size()))
        return false;
    m_entryStart = m_position;
    return true;
}

bool ZipWriter::write(std::string_view bytes) {
    return put(bytes.data(), bytes.size());
}

bool ZipWriter::copy(int fd, std::uint64_t offset, std::uint64_t length) {
    // At most 1 MiB is held at a time: 2.5 MiB go through as 1, 1 and 0.5 if no read comes back
    // short. With length 0 the buffer is empty and the loop does not run.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    while (length > 0 && !m_failed) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Reaching the end of the source before length bytes were read is a failure too.
        if (got <= 0) {
            m_failed = true;
            break;
        }
        // The result can be ignored, as a failed put sets m_failed and so ends the loop.
        put(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return !m_failed;
}

bool ZipWriter::end() {
    // The size already stands in the local header and cannot be changed any more, so a mismatch
    // spoils the whole file. Calling end without any begin fails as well.
    if (m_entries.empty() || m_position - m_entryStart != m_entries.back().info.compressedSize)
        m_failed = true;
    return !m_failed;
}

bool ZipWriter::finish() {
    // Taken before anything is put: the directory starts where the last entry's data stopped.
    const std::uint64_t directoryOffset = m_position;
    std::string directory;
    for (const Written& written : m_entries) {
        const EntryInfo& entry = written.info;
        // Only the values that overflow go in the extra field, in this order.
        std::string extra;
        const bool all = m_alwaysZip64;
        if (all || entry.size >= kMax32)
            add64(extra, entry.size);
        if (all || entry.compressedSize >= kMax32)
            add64(extra, entry.compressedSize);
        // A small entry beyond 4 GiB gets only this value, 8 bytes of extra data; its sizes stay
        // in their 32-bit fields.
        if (all || written.offset >= kMax32)
            add64(extra, written.offset);
        add32(directory, 0x02014b50);
        add16(directory, 45); // made by: 4.5, MS-DOS attributes
        add16(directory, extra.empty() ? 20 : 45);
        add16(directory, 0);
        add16(directory, entry.method);
        add16(directory, entry.time);
        add16(directory, entry.date);
        add32(directory, entry.crc);
        add32(directory, all || entry.compressedSize >= kMax32 ? kMax32 : entry.compressedSize);
        add32(directory, all || entry.size >= kMax32 ? kMax32 : entry.size);
        add16(directory, entry.name.size());
        // The 4 added bytes are the field's id and length, written after the name.
        add16(directory, extra.empty() ? 0 : extra.size() + 4);
        add16(directory, 0); // no comment
        add16(directory, 0); // disk 0
        add16(directory, 0); // internal attributes
        add32(directory, 0); // external attributes
        add32(directory, all || written.offset >= kMax32 ? kMax32 : written.offset);
        directory += entry.name;
        if (!extra.empty()) {
            add16(directory, 0x0001);
            add16(directory, extra.size());
            directory += extra;
        }
    }
    const std::uint64_t count = m_entries.size();
    const std::uint64_t size = directory.size();
    std::string end;
    // 0xFFFF is itself the mark for zip64, so 65534 entries still fit the plain end record and
    // 65535 do not.
    const bool zip64 = m_alwaysZip64 || count >= 0xFFFF || size >= kMax32 || directoryOffset >= kMax32;
    if (zip64) {
        // The zip64 record directly follows the directory; the locator after it leads a reader
        // back here.
        const std::uint64_t recordOffset = directoryOffset + size;
        add32(end, 0x06064b50);
        // 2 + 2 + 4 + 4 bytes of versions and disk numbers and four 8-byte values make 44; with
        // signature and this field the record has 56.
        add64(end, 44); // the record's size after this field
        add16(end, 45);
        add16(end, 45);
        add32(end, 0);
        add32(end, 0);
        add64(end, count);
        add64(end, count);
        add64(end, size);
        add64(end, directoryOffset);
        add32(end, 0x07064b50);
        add32(end, 0);
        add64(end, recordOffset);
        add32(end, 1);
    }
    add32(end, 0x06054b50);
    add16(end, 0);
    add16(end, 0);
    // With zip64 all four values are set to their marks, even those that would fit, so they are
    // read from the zip64 record.
    add16(end, zip64 ? 0xFFFF : count);
    add16(end, zip64 ? 0xFFFF : count);
    add32(end, zip64 ? kMax32 : size);
    add32(end, zip64 ? kMax32 : directoryOffset);
    add16(end, 0);
    return put(directory.data(), directory.size()) && put(end.data(), end.size());
}

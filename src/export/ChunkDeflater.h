// Raw deflate of a stream's pieces one at a time, each on its own: a piece
// ends on a byte boundary (a sync flush) without ending the stream, so that
// pieces made on several threads, laid end to end, are one valid deflate
// stream; only the last piece ends it. A piece refers to nothing before it,
// which costs a little compression at the start of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct z_stream_s;

class ChunkDeflater {
public:
    // [in] level: zlib's compression level, 1 (fastest) to 9.
    explicit ChunkDeflater(int level);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Replaces out with the deflated piece; [in] last: the piece ends the stream.
    void deflate(std::string_view data, bool last, std::string& out);

    // The CRC-32 of data, and that of two pieces joined from theirs.
    static std::uint32_t crc(std::string_view data);
    static std::uint32_t joinCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

private:
    z_stream_s* m_stream;
};

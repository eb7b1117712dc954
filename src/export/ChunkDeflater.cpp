/*
 * Compresses each piece with one zlib stream object that is set up once and reset per call, so no
 * history passes from piece to piece. That object holds the state of the call under way, so an
 * instance serves one thread at a time. The checksum functions are static and share nothing, so
 * pieces can be summed separately and their results joined in stream order.
 */
#include "export/ChunkDeflater.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

ChunkDeflater::ChunkDeflater(int level) : m_stream(new z_stream{}) {
    // Negative window bits: raw deflate, without the zlib header and trailer a zip entry has no room for.
    if (deflateInit2(m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // The destructor does not run when the constructor throws, so the stream is freed here.
        delete m_stream;
        throw std::bad_alloc();
    }
}

ChunkDeflater::~ChunkDeflater() {
    deflateEnd(m_stream);
    delete m_stream;
}

void ChunkDeflater::deflate(std::string_view data, bool last, std::string& out) {
    deflateReset(m_stream);
    // Room for the worst case and the flush's marker, so that one call does it all.
    out.resize(deflateBound(m_stream, static_cast<uLong>(data.size())) + 16);
    std::size_t done = 0;
    m_stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_stream->avail_in = 0;
    std::size_t left = data.size();
    for (;;) {
        // avail_in is 32 bits wide: a piece beyond 4 GB goes in parts.
        if (m_stream->avail_in == 0 && left > 0) {
            const auto take =
                static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
            m_stream->avail_in = take;
            left -= take;
        }
        if (out.size() - done < 64)
            out.resize(out.size() * 2);
        m_stream->next_out = reinterpret_cast<Bytef*>(out.data() + done);
        m_stream->avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - done, std::numeric_limits<uInt>::max()));
        // While input remains beyond this part nothing is flushed: finishing early would end the
        // stream in the middle of the piece.
        const int flush = left > 0 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const uInt room = m_stream->avail_out;
        const int result = ::deflate(m_stream, flush);
        done += room - m_stream->avail_out;
        if (result == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        // Unused output room shows that zlib holds back no more flushed bytes; a full buffer means
        // another round.
        if (left == 0 && m_stream->avail_in == 0 && m_stream->avail_out > 0 &&
            (!last || result == Z_STREAM_END))
            break;
    }
    out.resize(done);
}

std::uint32_t ChunkDeflater::crc(std::string_view data) {
    uLong value = crc32(0L, Z_NULL, 0);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    for (std::size_t left = data.size(); left > 0;) {
        const auto take = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
        value = crc32(value, bytes, take);
        bytes += take;
        left -= take;
    }
    return static_cast<std::uint32_t>(value);
}

// secondLength is the number of bytes that second was computed from, and the order of the two
// matters.
std::uint32_t ChunkDeflater::joinCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

/*
 * Walks the encoded bytes of a DICOM file or data set before DCMTK parses them, and refuses broken
 * structure as well as too deep nesting, too many character set values or too many irradiation
 * events. The meta header is scanned first, to learn where the data set starts and which transfer
 * syntax it has; the data set is then inflated if deflated, or its encoding guessed if unknown,
 * and scanned from its first byte. The scan builds no objects: it keeps a stack of open sequences
 * and items. Three verdicts separate a passed limit from broken structure, because alternative
 * readings of the same bytes refuse only for a limit. DCMTK gets the bytes only after the check
 * has passed.
 */
#include "extract/EncodedDataSetCheck.h"

#include "extract/ThreadBuffer.h"
#include "shell/SystemError.h"

#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Stands for an offset that is not known; no real offset into a buffer reaches this value.
constexpr std::size_t kUndefined = std::numeric_limits<std::size_t>::max();
// A length field with this value gives no length: a delimiter ends the sequence or item instead.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
// A deflated dose report is a few kilobytes; this only stops a deflate bomb.
constexpr std::size_t kMaxInflatedSize = std::size_t(256) << 20;

// How element headers are laid out. The defaults are explicit VR, little endian, the encoding of a
// regular meta header.
struct Encoding {
    bool explicitVr = true;
    bool bigEndian = false;
};

constexpr Encoding kImplicitLittle{false, false};

// Names the owner of a block of private elements. block is the low element number that reserves
// it: a creator at (0029,0010) covers (0029,1000) to (0029,10FF).
struct PrivateCreator {
    std::uint16_t group;
    std::uint16_t block;
    std::string name;
};

// One open level of the walk: a sequence, an item, or at the bottom of the stack the whole data.
struct Frame {
    bool sequence = false;
    // Encapsulated pixel data: its items are fragments, not data sets.
    bool pixel = false;
    // kUndefined while only a delimiter can close the frame; otherwise the offset just past its
    // last byte.
    std::size_t end = kUndefined;
    // The nearest defined end around the frame: nothing inside may pass it.
    std::size_t limit = 0;
    // Kept by frame because a sequence can be encoded differently from the data around it.
    Encoding encoding;
    // Implicit VR needs them to find the VR of a private element.
    std::vector<PrivateCreator> creators;
};

// Gives a tag as "(0008,0005)": 11 characters and the terminator, which fit the 16 bytes.
std::string tagText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// Walks the structure with an explicit stack of open sequences and items.
class Scanner {
public:
    // Keeps only the pointer, so the bytes must outlive the scanner.
    Scanner(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    // Scans from begin to the end of the data; with metaOnly it stops at
    // the first top-level element outside group 0002 and sets *stop there.
    // groupEnd, when given, receives where the meta header's group length
    // says it ends (kUndefined without one).
    bool run(std::size_t begin, Encoding encoding, std::string* reason, bool metaOnly = false,
             std::size_t* stop = nullptr, std::string* syntaxUid = nullptr, std::size_t* groupEnd = nullptr) {
        m_groupEnd = groupEnd;
        m_events = 0;
        if (groupEnd)
            *groupEnd = kUndefined;
        // The read lock is held for the whole walk, since the walk looks up implicit elements as
        // it goes. Taking it out here gives the walk's many returns a single place of release.
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const bool ok = walk(dictionary, begin, encoding, reason, metaOnly, stop, syntaxUid);
        dcmDataDict.rdunlock();
        return ok;
    }

    // The bytes 08 00 give 0x0008 in little endian and 0x0800 in big endian. Nothing is checked
    // against the size here: callers make sure first that the bytes exist.
    std::uint16_t u16(std::size_t at, bool big) const {
        return big ? std::uint16_t(m_data[at] << 8 | m_data[at + 1])
                   : std::uint16_t(m_data[at] | m_data[at + 1] << 8);
    }
    // Only the place of the two halves depends on the byte order: the little-endian bytes 04 01 00
    // 00 have the low half 0x0104 first and give 260.
    std::uint32_t u32(std::size_t at, bool big) const {
        const std::uint32_t high = u16(big ? at : at + 2, big);
        const std::uint32_t low = u16(big ? at + 2 : at, big);
        return high << 16 | low;
    }

    // True after a run that failed on a limit (depth, character set values)
    // rather than on broken structure.
    bool limitHit() const { return m_limitHit; }

private:
    // Returns false so that a caller can report and leave in one statement; reason may be null.
    static bool fail(std::string* reason, const std::string& text, std::size_t offset) {
        if (reason)
            *reason = text + " at byte " + std::to_string(offset);
        return false;
    }
    // Fails like fail, but leaves the mark by which scan tells a passed limit from broken
    // structure.
    bool overLimit(std::string* reason, const std::string& text, std::size_t offset) {
        m_limitHit = true;
        return fail(reason, text, offset);
    }

    // The high byte of a private element number is its block: 0x1001 >> 8 is 0x10, the number its
    // creator was stored under. Only the element's own frame is searched, so an item does not see
    // the creators of the data set around it.
    static const char* creatorOf(const Frame& frame, std::uint16_t group, std::uint16_t element) {
        for (const PrivateCreator& creator : frame.creators)
            if (creator.group == group && creator.block == element >> 8)
                return creator.name.c_str();
        return nullptr;
    }

    static void keepCreator(Frame& frame, std::uint16_t group, std::uint16_t element,
                            const unsigned char* value, std::size_t length) {
        // The padding goes, because the dictionary is searched with the bare name.
        std::string name(reinterpret_cast<const char*>(value), length);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        // A second creator for the same block replaces the first, so later elements belong to the
        // latest name.
        for (PrivateCreator& creator : frame.creators)
            if (creator.group == group && creator.block == element) {
                creator.name = name;
                return;
            }
        frame.creators.push_back({group, element, name});
    }

    // Each pass closes one frame or reads one header at pos, then opens a frame or jumps over the
    // value. pos never passes the limit of the top frame, which keeps the subtractions limit - pos
    // from wrapping around. stop is written only when the walk succeeds.
    bool walk(const DcmDataDictionary& dictionary, std::size_t begin, Encoding encoding, std::string* reason,
              bool metaOnly, std::size_t* stop, std::string* syntaxUid) {
        // The bottom frame has a defined end, the end of the data, so no delimiter can close it.
        std::vector<Frame> frames(1);
        frames[0].end = m_size;
        frames[0].limit = m_size;
        frames[0].encoding = encoding;
        // Counts open sequences only; the items between them do not add to the depth.
        int depth = 0;
        std::size_t pos = begin;
        while (true) {
            // The reference dies as soon as a frame is pushed or popped, so each branch that does
            // so returns or starts the next pass at once.
            Frame& top = frames.back();
            // Several frames may end at the same offset; they are closed one per pass. An empty
            // sequence or item of defined length is closed here too, on the pass after it was
            // opened.
            if (top.end != kUndefined && pos >= top.end) {
                if (frames.size() == 1)
                    break;
                if (top.sequence)
                    --depth;
                frames.pop_back();
                continue;
            }
            // Only frames waiting for a delimiter get here, and the data ended without one.
            if (top.end == kUndefined && pos >= m_size)
                return fail(reason, top.sequence ? "data end inside a sequence" : "data end inside an item",
                            pos);
            if (top.limit - pos < 4)
                return fail(reason, "truncated element tag", pos);
            const bool big = top.encoding.bigEndian;
            const std::uint16_t group = u16(pos, big);
            const std::uint16_t element = u16(pos + 2, big);
            // Leaves pos on the first element of the data set, which becomes *stop.
            if (metaOnly && frames.size() == 1 && group != 0x0002)
                break;

            // Items and delimiters carry no VR, even in explicit encoding: a tag of four bytes and
            // a length of four.
            if (group == 0xFFFE) {
                if (top.limit - pos < 8)
                    return fail(reason, "truncated delimiter", pos);
                const std::uint32_t length = u32(pos + 4, big);
                const std::size_t at = pos;
                pos += 8;
                if (element == 0xE000) {
                    if (!top.sequence)
                        return fail(reason, "item outside a sequence", at);
                    // Compared with the bytes left rather than by adding to pos, so that a huge
                    // length cannot wrap around.
                    if (length != kUndefinedLength && length > top.limit - pos)
                        return fail(reason, "item runs past the end of its sequence or of the data", at);
                    // Fragments hold raw bytes without elements, so they are stepped over; without
                    // a length there would be no way to find the next one.
                    if (top.pixel) {
                        if (length == kUndefinedLength)
                            return fail(reason, "pixel data fragment of undefined length", at);
                        pos += length;
                        continue;
                    }
                    Frame item;
                    // An item whose header starts at 100 with length 40 has its content from 108
                    // and ends at 148. With undefined length it takes over the limit of its
                    // sequence instead.
                    item.end = length == kUndefinedLength ? kUndefined : pos + length;
                    item.limit = length == kUndefinedLength ? top.limit : pos + length;
                    item.encoding = top.encoding;
                    frames.push_back(std::move(item));
                    continue;
                }
                // Closes only an item of undefined length; one with a length ends by its offset,
                // and a delimiter inside it is an error.
                if (element == 0xE00D && !top.sequence && top.end == kUndefined && frames.size() > 1) {
                    frames.pop_back();
                    continue;
                }
                // The same rule for sequences: only one opened without a length may be closed by a
                // delimiter, and the depth goes down with it.
                if (element == 0xE0DD && top.sequence && top.end == kUndefined) {
                    --depth;
                    frames.pop_back();
                    continue;
                }
                return fail(reason, "delimiter " + tagText(group, element) + " out of place", at);
            }
            // Past the delimiters, a sequence may hold nothing but items.
            if (top.sequence)
                return fail(reason,
                            "element " + tagText(group, element) + " where a sequence expects an item", pos);

            // Stays UN for an implicit element the dictionary does not know; with a defined length
            // its value is then skipped unread.
            DcmEVR vr = EVR_UN;
            std::uint32_t length = 0;
            std::size_t header = 8;
            if (top.encoding.explicitVr) {
                if (top.limit - pos < 8)
                    return fail(reason, "truncated element header", pos);
                // The VR decides how long the header is, so after an unknown one the value could
                // not be located.
                const char name[3] = {char(m_data[pos + 4]), char(m_data[pos + 5]), '\0'};
                const DcmVR parsed(name);
                if (!parsed.isStandard())
                    return fail(reason, "element " + tagText(group, element) + " has an unknown VR", pos);
                vr = parsed.getEVR();
                // The long form has two reserved bytes after the VR and a 32-bit length at offset
                // 8, so the value starts at 12. The short form has a 16-bit length at offset 6 and
                // the value at 8; it can never express an undefined length.
                if (parsed.usesExtendedLengthEncoding()) {
                    if (top.limit - pos < 12)
                        return fail(reason, "truncated element header", pos);
                    length = u32(pos + 8, big);
                    header = 12;
                } else {
                    length = u16(pos + 6, big);
                }
            } else {
                if (top.limit - pos < 8)
                    return fail(reason, "truncated element header", pos);
                length = u32(pos + 4, big);
                // Implicit encoding has no VR, so the dictionary must tell sequences from plain
                // values. Elements of an odd group from 0x1000 up are looked up together with
                // their creator's name.
                const char* creator =
                    (group & 1) && element >= 0x1000 ? creatorOf(top, group, element) : nullptr;
                if (const DcmDictEntry* entry = dictionary.findEntry(DcmTagKey(group, element), creator))
                    vr = entry->getEVR();
            }
            // Errors name the start of the element, while pos moves on to its value.
            const std::size_t at = pos;
            pos += header;

            // Opens a sequence frame; false once it nests deeper than the limit.
            const auto enter = [&frames, &depth](Frame sequence) {
                // The depth is raised before it is compared: exactly kMaxSequenceDepth open
                // sequences pass, one more fails. Nothing is undone then, because the caller gives
                // up the walk.
                sequence.sequence = true;
                frames.push_back(std::move(sequence));
                return ++depth <= kMaxSequenceDepth;
            };
            static const std::string tooDeep =
                "sequences nested more than " + std::to_string(kMaxSequenceDepth) + " deep";
            if (length == kUndefinedLength) {
                // DCMTK reads any element of undefined length as a sequence.
                Frame sequence;
                // Pixel data of undefined length holds fragments, unless its VR says it is a real
                // sequence.
                sequence.pixel = group == 0x7FE0 && element == 0x0010 && vr != EVR_SQ;
                sequence.limit = top.limit;
                // DICOM encodes the content of a UN element of undefined length as implicit little
                // endian, whatever surrounds it.
                sequence.encoding = vr == EVR_UN ? kImplicitLittle : top.encoding;
                if (!enter(std::move(sequence)))
                    return overLimit(reason, tooDeep, at);
                continue;
            }
            // A value may not leave its own item, even when the data goes on after it.
            if (length > top.limit - pos)
                return fail(reason,
                            "value of " + tagText(group, element) +
                                " runs past the end of its item or of the data",
                            at);
            // A sequence of defined length is entered as well, so that its content is checked and
            // counts towards the limits.
            if (vr == EVR_SQ) {
                Frame sequence;
                sequence.end = pos + length;
                sequence.limit = pos + length;
                sequence.encoding = top.encoding;
                if (!enter(std::move(sequence)))
                    return overLimit(reason, tooDeep, at);
                continue;
            }
            if (group == 0x0008 && element == 0x0005 && length > 0) {
                // Backslashes separate the values, so there is one value more than backslashes:
                // "ISO 2022 IR 6\ISO 2022 IR 87" counts as 2.
                int values = 1;
                for (std::size_t i = pos; i < pos + length; ++i)
                    values += m_data[i] == '\\';
                if (values > kMaxCharacterSetValues)
                    return overLimit(reason,
                                     "Specific Character Set holds " + std::to_string(values) +
                                         " values (at most " + std::to_string(kMaxCharacterSetValues) + ")",
                                     at);
            }
            // The code is compared first, so only matching elements raise the counter. They count
            // at any depth, and exactly kMaxIrradiationEvents of them still pass.
            if (group == 0x0008 && element == 0x0100 && isEventUidCode(m_data + pos, length) &&
                ++m_events > kMaxIrradiationEvents)
                return overLimit(reason,
                                 "more than " + std::to_string(kMaxIrradiationEvents) +
                                     " irradiation events (Irradiation Event UIDs)",
                                 at);
            // Explicit encoding brings the VR along, so creators are worth keeping only for
            // implicit frames.
            if (!top.encoding.explicitVr && (group & 1) && element >= 0x0010 && element <= 0x00FF)
                keepCreator(top, group, element, m_data + pos, length);
            // The group length counts the bytes after this element. With its value at 140, four
            // bytes long, and a group length of 200, the meta header ends at 344. A length that
            // runs past the data is left out, and the end stays kUndefined.
            if (m_groupEnd && frames.size() == 1 && group == 0x0002 && element == 0x0000 && length == 4) {
                const std::uint32_t groupLength = u32(pos, big);
                if (groupLength <= m_size - pos - length)
                    *m_groupEnd = pos + length + groupLength;
            }
            if (syntaxUid && frames.size() == 1 && group == 0x0002 && element == 0x0010) {
                // UIDs are padded to an even length; the padding would spoil the later search for
                // the transfer syntax. If the element is repeated, the last one counts.
                syntaxUid->assign(reinterpret_cast<const char*>(m_data + pos), length);
                while (!syntaxUid->empty() && (syntaxUid->back() == ' ' || syntaxUid->back() == '\0'))
                    syntaxUid->pop_back();
            }
            pos += length;
        }
        if (stop)
            *stop = pos;
        return true;
    }

    // The Code Value of the Irradiation Event UID concept, with the padding a value may have.
    static bool isEventUidCode(const unsigned char* value, std::size_t length) {
        constexpr std::string_view kCode = "113769";
        while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\0'))
            --length;
        return std::string_view(reinterpret_cast<const char*>(value), length) == kCode;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    // Irradiation Event UID codes met in the current run.
    int m_events = 0;
    bool m_limitHit = false;
    std::size_t* m_groupEnd = nullptr;
};

// In implicit data these two bytes are the start of the length: 1A 00 fails because the second
// byte is no letter, while "UI" passes.
bool isStandardVr(const unsigned char* name) {
    const char text[3] = {char(name[0]), char(name[1]), '\0'};
    return name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'A' && name[1] <= 'Z' && DcmVR(text).isStandard();
}

// The guess DCMTK makes for data without a known transfer syntax: explicit
// when a VR follows the first tag, big endian only when the little-endian
// reading of that tag is unknown and the big-endian one known.
Encoding guessEncoding(const unsigned char* data, std::size_t size) {
    // Fewer than six bytes cannot hold a tag and a VR, so the default encoding stands.
    Encoding encoding;
    if (size < 6)
        return encoding;
    encoding.explicitVr = isStandardVr(data + 4);
    const DcmTagKey little(std::uint16_t(data[0] | data[1] << 8), std::uint16_t(data[2] | data[3] << 8));
    const DcmTagKey big(std::uint16_t(data[0] << 8 | data[1]), std::uint16_t(data[2] << 8 | data[3]));
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    // The bytes 00 08 00 05 read as (0800,0500) in little endian and as (0008,0005) in big endian.
    // When both readings are known, little endian wins.
    encoding.bigEndian = !dictionary.findEntry(little, nullptr) && dictionary.findEntry(big, nullptr);
    dcmDataDict.rdunlock();
    return encoding;
}

bool inflateRaw(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                std::string* reason) {
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data, without a zlib header or
    // checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        if (reason)
            *reason = "cannot inflate the deflated data set";
        return false;
    }
    stream.next_in = const_cast<unsigned char*>(data);
    int status = Z_OK;
    // Counts the bytes handed to zlib, which may be ahead of those it has used.
    std::size_t consumed = 0;
    out.clear();
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // Input that runs out before the stream's end mark is not an error here: what came out
            // so far is kept for the structure scan to judge.
            if (consumed == size)
                break;
            // avail_in is narrower than size_t, so large input is handed over in pieces of at most
            // 1 GB.
            const std::size_t chunk = std::min<std::size_t>(size - consumed, 1u << 30);
            stream.next_in = const_cast<unsigned char*>(data + consumed);
            stream.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        // Checked before each block of 64 KB, so the output can exceed the cap by less than one
        // block.
        if (out.size() >= kMaxInflatedSize) {
            inflateEnd(&stream);
            if (reason)
                *reason = "deflated data set inflates to more than " +
                          std::to_string(kMaxInflatedSize >> 20) + " MB";
            return false;
        }
        const std::size_t before = out.size();
        out.resize(before + 65536);
        stream.next_out = out.data() + before;
        stream.avail_out = 65536;
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts the block back to what inflate wrote: 65536 less the room still free.
        out.resize(before + 65536 - stream.avail_out);
        // Z_BUF_ERROR only means that no progress was possible with the present buffers, so the
        // loop may go on with more input or room.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            inflateEnd(&stream);
            if (reason)
                *reason = "deflated data set is corrupt";
            return false;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == size)
            break;
    }
    inflateEnd(&stream);
    return true;
}

bool refused(std::string* reason, const char* text) {
    if (reason)
        *reason = text;
    return false;
}

// The file's bytes, read with one read call into memory of the object (a
// small file into a buffer the thread reuses). Mapping the file instead makes
// every unmap stop all threads of the process to flush their address caches,
// which serialises a pool of loaders.
class FileBytes {
public:
    // Leaves either an open object with all bytes read or a closed one with the error text;
    // nothing is thrown for a file that cannot be read.
    explicit FileBytes(const std::string& path) {
        // Without O_NONBLOCK, opening a named pipe waits for a writer forever.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            m_error = SystemErrorText(errno);
            return;
        }
        struct stat info {};
        // Asks the open descriptor rather than the path, so the file tested is the one that is
        // read.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_error = S_ISDIR(info.st_mode) ? "is a folder" : "not a regular file";
            ::close(fd);
            return;
        }
        // The size is taken once; bytes appended to the file later are not read.
        const auto expected = static_cast<std::size_t>(info.st_size);
        std::vector<unsigned char>& buffer = m_buffer.Get(expected, kReusedSize);
        m_data = buffer.data();
        while (m_size < expected) {
            // read may deliver less than asked for, so the loop goes on from m_size; a call
            // interrupted by a signal is repeated.
            const ssize_t got = ::read(fd, buffer.data() + m_size, expected - m_size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_error = SystemErrorText(errno);
                break;
            }
            if (got == 0)
                break; // shortened meanwhile: what is there is the file
            m_size += static_cast<std::size_t>(got);
        }
        ::close(fd);
        // A read error leaves the object closed, even if some bytes had arrived.
        m_open = m_error.empty();
    }
    ~FileBytes() = default;
    // Not copyable: a copy's m_data would point into memory that belongs to the first object.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool open() const { return m_open; }
    const std::string& error() const { return m_error; }
    // Never null, also for an empty file.
    const unsigned char* data() const { return m_data && m_size > 0 ? m_data : &m_empty; }
    std::size_t size() const { return m_size; }

private:
    // Files up to this size (every real dose report) reuse the thread's buffer.
    static constexpr std::size_t kReusedSize = std::size_t(8) << 20;
    ThreadBuffer m_buffer;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_open = false;
    std::string m_error;
    // Gives data() an address to return when there are no bytes.
    unsigned char m_empty = 0;
};

} // namespace

namespace {

// OverLimit is kept apart from Broken because a wrong reading of good data usually ends as Broken,
// which says nothing against the data.
enum class Verdict { Pass, Broken, OverLimit };

// Takes a new scanner for each reading, so the event count and limit mark of one do not leak into
// the next.
Verdict scan(const unsigned char* data, std::size_t size, Encoding encoding, std::string* reason) {
    Scanner scanner(data, size);
    if (scanner.run(0, encoding, reason))
        return Verdict::Pass;
    return scanner.limitHit() ? Verdict::OverLimit : Verdict::Broken;
}

// An empty data set passes. reason may be filled by an alternative reading although the verdict is
// Pass, so it means something only after a failure.
Verdict checkDataSet(const unsigned char* data, std::size_t size, E_TransferSyntax syntax,
                     std::string* reason) {
    if (!data && size > 0) {
        refused(reason, "no data");
        return Verdict::Broken;
    }
    if (size == 0)
        return Verdict::Pass;
    if (syntax == EXS_Unknown) {
        const Encoding guessed = guessEncoding(data, size);
        const Verdict verdict = scan(data, size, guessed, reason);
        if (verdict != Verdict::Pass)
            return verdict;
        // DCMTK's guess may differ from ours: no other reading may go past a limit either.
        for (const bool explicitVr : {true, false})
            for (const bool bigEndian : {false, true}) {
                if (explicitVr == guessed.explicitVr && bigEndian == guessed.bigEndian)
                    continue;
                // These readings are expected to be Broken; only a passed limit counts.
                if (scan(data, size, Encoding{explicitVr, bigEndian}, reason) == Verdict::OverLimit)
                    return Verdict::OverLimit;
            }
        return Verdict::Pass;
    }
    const DcmXfer xfer(syntax);
    if (xfer.getStreamCompression() == ESC_zlib) {
        std::vector<unsigned char> inflated;
        if (!inflateRaw(data, size, inflated, reason))
            return Verdict::Broken;
        // The inflated bytes are explicit little endian, a syntax without compression, so this
        // calls itself only once.
        return checkDataSet(inflated.data(), inflated.size(), EXS_LittleEndianExplicit, reason);
    }
    if (xfer.getStreamCompression() != ESC_none) {
        refused(reason, "data set compressed in an unknown way");
        return Verdict::Broken;
    }
    return scan(data, size,
                Encoding{static_cast<bool>(xfer.isExplicitVR()), static_cast<bool>(xfer.isBigEndian())},
                reason);
}

} // namespace

// Broken structure and a passed limit both give false here; the reason tells them apart.
bool CheckEncodedDataSet(const unsigned char* data, std::size_t size, E_TransferSyntax syntax,
                         std::string* reason) {
    return checkDataSet(data, size, syntax, reason) == Verdict::Pass;
}

bool CheckDicomBuffer(const unsigned char* data, std::size_t size, std::string* reason) {
    if (!data && size > 0)
        return refused(reason, "no data");
    std::size_t meta = kUndefined;
    // A regular file has a 128-byte preamble and "DICM", so its meta header starts at 132. Without
    // them, data that begins with group 0002 in little endian is taken to start with the meta
    // header itself; anything else is treated as a bare data set.
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0)
        meta = 132;
    else if (size >= 4 && data[0] == 0x02 && data[1] == 0x00)
        meta = 0;
    if (meta == kUndefined)
        return CheckEncodedDataSet(data, size, EXS_Unknown, reason);

    // The meta header is explicit little endian, but DCMTK reads implicit ones too.
    Encoding metaEncoding;
    metaEncoding.explicitVr = size - meta < 6 || isStandardVr(data + meta + 4);
    // Stays at the end of the data if the scan fails; otherwise it receives the offset after the
    // last meta element.
    std::size_t dataSet = size;
    std::size_t groupEnd = kUndefined;
    std::string syntaxUid;
    if (!Scanner(data, size).run(meta, metaEncoding, reason, true, &dataSet, &syntaxUid, &groupEnd)) {
        if (reason)
            *reason = "meta header: " + *reason;
        return false;
    }
    // Without a transfer syntax in the meta header it stays unknown, and the encoding of the data
    // set is guessed.
    E_TransferSyntax syntax = EXS_Unknown;
    if (!syntaxUid.empty())
        syntax = DcmXfer(syntaxUid.c_str()).getXfer();
    if (!CheckEncodedDataSet(data + dataSet, size - dataSet, syntax, reason))
        return false;
    // A group length that ends the meta header elsewhere gives a second reading
    // of where the data set starts; it may not go past a limit either.
    if (groupEnd != kUndefined && groupEnd != dataSet &&
        checkDataSet(data + groupEnd, size - groupEnd, syntax, reason) == Verdict::OverLimit)
        return false;
    return true;
}

bool CheckDicomFile(const std::string& path, std::string* reason) {
    const FileBytes file(path);
    if (!file.open()) {
        if (reason)
            *reason = file.error();
        return false;
    }
    return CheckDicomBuffer(file.data(), file.size(), reason);
}

// Checks the whole buffer before DCMTK sees any of it. The reason starts with "refused: " when the
// check failed and is DCMTK's own text when its parser did.
bool ParseDicomBuffer(const unsigned char* data, std::size_t size, DcmFileFormat& file, std::string* reason) {
    std::string why;
    if (!CheckDicomBuffer(data, size, &why)) {
        if (reason)
            *reason = "refused: " + why;
        return false;
    }
    DcmInputBufferStream stream;
    stream.setBuffer(data, static_cast<offile_off_t>(size));
    // Tells the stream that no more bytes will follow, so DCMTK treats the end of the buffer as
    // the end of the data instead of waiting for more.
    stream.setEos();
    // DCMTK needs its transfer state set up before a read and closed after it; the closing call
    // comes before the status test, so it also runs after a failed read.
    file.transferInit();
    const OFCondition status = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    if (status.bad()) {
        if (reason)
            *reason = status.text();
        return false;
    }
    return true;
}

// Checks and parses the same bytes in memory, so a file replaced or changed in between cannot
// bring unchecked content to the parser.
bool LoadCheckedDicomFile(const std::string& path, DcmFileFormat& file, std::string* reason) {
    const FileBytes mapped(path);
    if (!mapped.open()) {
        if (reason)
            *reason = mapped.error();
        return false;
    }
    return ParseDicomBuffer(mapped.data(), mapped.size(), file, reason);
}

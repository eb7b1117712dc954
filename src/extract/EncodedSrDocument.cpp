/*
 * Reads a DICOM structured report straight from its encoded bytes, without building a toolkit
 * object tree. EncodedBytes supplies the bytes from memory or through a window over a file, and
 * EncodedSrParser walks elements and items on top of it, each step starting where the last one
 * left the shared offset. Scan comes first: it reads the meta header, keeps the top-level string
 * values and the root's concept, and walks the whole content once to check it. ReadItems then
 * seeks back to the content sequence and hands every item to the caller, parents before children.
 * Whatever the walk cannot follow exactly ends it with false, so a failed Scan leaves nothing for
 * ReadItems to read.
 */
#include "extract/EncodedSrDocument.h"

#include "extract/DoseSrReader.h"
#include "extract/EncodedDataSetCheck.h"
#include "extract/SrItemRules.h"
#include "extract/ThreadBuffer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

namespace {

// A length field of this value means the container runs to its delimiter instead of over a counted
// number of bytes.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
// Where a container of undefined length ends: wherever its delimiter is.
constexpr std::size_t kOpenEnd = std::numeric_limits<std::size_t>::max();
// Top-level values kept for the header; no header attribute comes near.
constexpr std::uint32_t kMaxHeaderValue = 64u << 10;

// Joins both halves so that plain integer order is DICOM element order: (0040,A730) becomes
// 0x0040A730. The ascending check in elements and the binary search in HeaderValue both rest on
// that.
constexpr std::uint32_t tagOf(std::uint16_t group, std::uint16_t element) {
    return (std::uint32_t(group) << 16) | element;
}

// The three tags of group FFFE frame items and sequences. They are encoded without a VR even in
// explicit VR, so next treats that group apart.
constexpr std::uint32_t kItem = tagOf(0xFFFE, 0xE000);
constexpr std::uint32_t kItemEnd = tagOf(0xFFFE, 0xE00D);
constexpr std::uint32_t kSequenceEnd = tagOf(0xFFFE, 0xE0DD);

constexpr std::uint32_t kSopClassUid = tagOf(0x0008, 0x0016);
constexpr std::uint32_t kSopInstanceUid = tagOf(0x0008, 0x0018);
constexpr std::uint32_t kCharacterSet = tagOf(0x0008, 0x0005);
constexpr std::uint32_t kCodeValue = tagOf(0x0008, 0x0100);
constexpr std::uint32_t kCodingScheme = tagOf(0x0008, 0x0102);
constexpr std::uint32_t kCodingSchemeVersion = tagOf(0x0008, 0x0103);
constexpr std::uint32_t kCodeMeaning = tagOf(0x0008, 0x0104);
constexpr std::uint32_t kRelationshipType = tagOf(0x0040, 0xA010);
constexpr std::uint32_t kValueType = tagOf(0x0040, 0xA040);
constexpr std::uint32_t kConceptName = tagOf(0x0040, 0xA043);
constexpr std::uint32_t kContinuity = tagOf(0x0040, 0xA050);
constexpr std::uint32_t kDateTime = tagOf(0x0040, 0xA120);
constexpr std::uint32_t kDate = tagOf(0x0040, 0xA121);
constexpr std::uint32_t kTime = tagOf(0x0040, 0xA122);
constexpr std::uint32_t kPersonName = tagOf(0x0040, 0xA123);
constexpr std::uint32_t kUid = tagOf(0x0040, 0xA124);
constexpr std::uint32_t kTextValue = tagOf(0x0040, 0xA160);
constexpr std::uint32_t kConceptCode = tagOf(0x0040, 0xA168);
constexpr std::uint32_t kMeasured = tagOf(0x0040, 0xA300);
constexpr std::uint32_t kNumericValue = tagOf(0x0040, 0xA30A);
constexpr std::uint32_t kUnits = tagOf(0x0040, 0x08EA);
constexpr std::uint32_t kContent = tagOf(0x0040, 0xA730);

bool isOtherForm(std::uint32_t tag) {
    return isSrOtherFormElement(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF));
}

// longLength marks the VRs whose explicit header is 12 bytes, with two reserved bytes and a 32-bit
// length; the others use 8 bytes and a 16-bit length. string marks those whose values Scan keeps
// as header text.
struct VrName {
    char name[3];
    DcmEVR evr;
    bool longLength;
    bool string;
};
// An explicit VR outside this table makes next fail, since the size of its header would be
// unknown.
constexpr VrName kVrs[] = {
    {"AE", EVR_AE, false, true}, {"AS", EVR_AS, false, true},  {"AT", EVR_AT, false, false},
    {"CS", EVR_CS, false, true}, {"DA", EVR_DA, false, true},  {"DS", EVR_DS, false, true},
    {"DT", EVR_DT, false, true}, {"FD", EVR_FD, false, false}, {"FL", EVR_FL, false, false},
    {"IS", EVR_IS, false, true}, {"LO", EVR_LO, false, true},  {"LT", EVR_LT, false, true},
    {"OB", EVR_OB, true, false}, {"OD", EVR_OD, true, false},  {"OF", EVR_OF, true, false},
    {"OL", EVR_OL, true, false}, {"OV", EVR_OV, true, false},  {"OW", EVR_OW, true, false},
    {"PN", EVR_PN, false, true}, {"SH", EVR_SH, false, true},  {"SL", EVR_SL, false, false},
    {"SQ", EVR_SQ, true, false}, {"SS", EVR_SS, false, false}, {"ST", EVR_ST, false, true},
    {"SV", EVR_SV, true, false}, {"TM", EVR_TM, false, true},  {"UC", EVR_UC, true, true},
    {"UI", EVR_UI, false, true}, {"UL", EVR_UL, false, false}, {"UN", EVR_UN, true, false},
    {"UR", EVR_UR, true, true},  {"US", EVR_US, false, false}, {"UT", EVR_UT, true, true},
    {"UV", EVR_UV, true, false},
};

// Compares exactly two characters, so the name needs no terminating NUL and can come directly from
// the encoded header.
const VrName* vrNamed(const char* name) {
    for (const VrName& vr : kVrs)
        if (vr.name[0] == name[0] && vr.name[1] == name[1])
            return &vr;
    return nullptr;
}

// Null for a VR the table does not hold, such as EVR_UNKNOWN from dictionaryVr; callers have to
// test for it.
const VrName* vrOf(DcmEVR evr) {
    for (const VrName& vr : kVrs)
        if (vr.evr == evr)
            return &vr;
    return nullptr;
}

// The dictionary's VR of a tag, for implicit VR; looked up once per thread,
// so that reading takes the dictionary's lock only for tags it has not seen.
DcmEVR dictionaryVr(std::uint32_t tag) {
    thread_local std::unordered_map<std::uint32_t, DcmEVR> known;
    const auto found = known.find(tag);
    if (found != known.end())
        return found->second;
    // A tag the dictionary lacks is remembered as EVR_UNKNOWN too, so it costs the lock only once
    // per thread.
    DcmEVR evr = EVR_UNKNOWN;
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    if (const DcmDictEntry* entry =
            dictionary.findEntry(DcmTagKey(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF)), nullptr))
        evr = entry->getEVR();
    // The entry belongs to the dictionary and is used only under the lock; the VR has been copied
    // out by now.
    dcmDataDict.rdunlock();
    known.emplace(tag, evr);
    return evr;
}

} // namespace

// The bytes of a file or of memory, with the part being read at hand.
class EncodedBytes {
public:
    // The caller's memory is used in place and must outlive this object. With the whole range at
    // hand from the start, need never has to call fill.
    EncodedBytes(const unsigned char* data, std::size_t size)
        : m_data(data), m_size(size), m_length(size), m_open(true) {}

    // The floor of 16 lets one fill cover the longest element header, 12 bytes, wherever the file
    // has that much left.
    EncodedBytes(const std::string& path, std::size_t window) : m_window(std::max<std::size_t>(window, 16)) {
        // Without O_NONBLOCK, opening a named pipe waits for a writer forever.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0)
            return;
        struct stat info {};
        // Only a regular file has a size to rely on and can be read at any offset. On this return
        // the descriptor stays open until the destructor, while open() reports false.
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
            return;
        // The size is taken once. A file that grows later is read only up to here; one that
        // shrinks makes fill come up short and the reading fail.
        m_size = static_cast<std::size_t>(info.st_size);
        m_open = true;
    }
    ~EncodedBytes() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    EncodedBytes(const EncodedBytes&) = delete;
    EncodedBytes& operator=(const EncodedBytes&) = delete;

    bool open() const { return m_open; }
    std::size_t size() const { return m_size; }
    std::size_t offset() const { return m_pos; }
    // The next n bytes are at here() until the next call of need.
    bool need(std::size_t n) {
        // Written as a subtraction so that a huge n cannot overflow. It relies on the offset never
        // passing the size, which skip and seek check and advance leaves to its caller.
        if (n > m_size - m_pos)
            return false;
        // Skipping may have gone past what is at hand.
        if (m_pos >= m_start && m_pos - m_start <= m_length && n <= m_length - (m_pos - m_start))
            return true;
        // Reached for a file when the window lies behind, ahead of or only partly over the wanted
        // bytes, for instance after seek has gone back.
        return m_fd >= 0 && fill(n);
    }
    // Valid only after need has succeeded for the bytes to be read. A later need may refill the
    // buffer, so a pointer must be fetched again after it.
    const unsigned char* here() const { return m_data + (m_pos - m_start); }
    // Unchecked: call it only for bytes that need has just confirmed. For anything else there is
    // skip.
    void advance(std::size_t n) { m_pos += n; }
    // Moves the offset without reading, so a large value that nobody looks at is not fetched as a
    // whole from the file.
    bool skip(std::size_t n) {
        if (n > m_size - m_pos)
            return false;
        m_pos += n;
        return true;
    }
    void seek(std::size_t at) { m_pos = std::min(at, m_size); }

private:
    bool fill(std::size_t n) {
        // Reads a full window where the file has one, and more when a single value is larger. With
        // a window of 4096 and 100 bytes left, a need of 12 reads 100; a value of 10000 reads
        // 10000.
        const std::size_t want = std::max(n, std::min(m_window, m_size - m_pos));
        std::vector<unsigned char>& buffer = m_buffer.Get(want, EncodedSrDocument::kWindow);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t read =
                ::pread(m_fd, buffer.data() + got, want - got, static_cast<off_t>(m_pos + got));
            // A read interrupted by a signal is repeated; an error or the end of the file ends the
            // loop with what has arrived.
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break;
            got += static_cast<std::size_t>(read);
        }
        // Fewer bytes than the window are fine as long as the n asked for are there.
        if (got < n)
            return false;
        // These three describe one window and must change together, because need and here compute
        // positions from all of them.
        m_data = buffer.data();
        m_start = m_pos;
        m_length = got;
        return true;
    }
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    std::size_t m_start = 0;  // the file offset of m_data[0]
    std::size_t m_length = 0; // bytes at m_data
    std::size_t m_window = EncodedSrDocument::kWindow;
    // Stays -1 for bytes in memory, which also tells need that there is nothing to fill from.
    int m_fd = -1;
    bool m_open = false;
    ThreadBuffer m_buffer;
};

namespace {

// Only the header of an element. After next has filled it, the reader's offset stands at the first
// byte of the value.
struct Element {
    std::uint32_t tag = 0;
    char vr[2] = {0, 0}; // as encoded; zero for implicit VR and delimiters
    std::uint32_t length = 0;
    bool undefined() const { return length == kUndefinedLength; }
};

// A string value as read, and whether it is one value the toolkit's
// normalised reading gives unchanged after its padding is cut.
struct Field {
    // Set as soon as the element is met, even when its value is empty or unusable.
    bool present = false;
    // Whether the encoded VR is the one asked for; implicit VR encodes none, so there it is true
    // for every field read.
    bool vrMatches = false;
    bool clean = false;
    std::uint32_t length = 0; // as encoded
    // After the padding is cut. It is filled even when clean is false, so it may still hold
    // backslashes or control characters.
    std::string text;
};

struct CodeRead {
    // present says that the sequence was met; valid says that it held exactly one item with usable
    // value, scheme and meaning. code may be read only when valid is set.
    bool present = false;
    bool valid = false;
    EncodedSrDocument::Code code;
};

// What one content item holds, as far as the reader looks.
struct ItemFields {
    bool other = false;
    Field relationship, valueType, continuity, text, dateTime, date, time, personName, uid;
    CodeRead name, conceptCode;
    // measuredValid covers the number and its unit together, so an item with a number but no valid
    // unit has no value.
    bool measuredPresent = false, measuredValid = false;
    Field numeric;
    CodeRead unit;
    // Resets flags and empties texts but keeps the strings' memory, because the same object serves
    // every item of its level.
    void clear() {
        other = false;
        for (Field* field : {&relationship, &valueType, &continuity, &text, &dateTime, &date, &time,
                             &personName, &uid, &numeric}) {
            field->present = field->vrMatches = field->clean = false;
            field->length = 0;
            field->text.clear();
        }
        // The code texts of the previous item stay behind; a false valid keeps them from being
        // read.
        name.present = name.valid = conceptCode.present = conceptCode.valid = false;
        unit.present = unit.valid = false;
        measuredPresent = measuredValid = false;
    }
};

// The string elements of a content item the reader looks at.
struct StringElement {
    // A table of member pointers lets content read all single string values with one loop. The VR
    // listed is the one an explicit encoding must show for the value to count.
    std::uint32_t tag;
    DcmEVR vr;
    Field ItemFields::*field;
};
const StringElement kStringElements[] = {
    {kRelationshipType, EVR_CS, &ItemFields::relationship},
    {kValueType, EVR_CS, &ItemFields::valueType},
    {kContinuity, EVR_CS, &ItemFields::continuity},
    {kDateTime, EVR_DT, &ItemFields::dateTime},
    {kDate, EVR_DA, &ItemFields::date},
    {kTime, EVR_TM, &ItemFields::time},
    {kPersonName, EVR_PN, &ItemFields::personName},
    {kUid, EVR_UI, &ItemFields::uid},
    {kTextValue, EVR_UT, &ItemFields::text},
};

// The padding cut from a string value: trailing NULs of a UID, trailing
// blanks of the others. Clean: nothing is left that the toolkit's
// normalisation might change or read as a second value.
bool cutPadding(DcmEVR vr, std::string& text) {
    // "1.2.3" with a trailing NUL becomes "1.2.3", and "113701 " becomes "113701". A UID padded
    // with a blank keeps it and is rejected in the loop below.
    const char pad = vr == EVR_UI ? '\0' : ' ';
    while (!text.empty() && text.back() == pad)
        text.pop_back();
    // A value made only of padding ends here as not clean, just like an empty one.
    if (text.empty() || text.front() == ' ')
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash separates values. Control characters are refused except ESC (0x1B), which
        // introduces the switches between character sets, so a text with line breaks is not clean
        // either.
        if (c == '\\' || (byte < 0x20 && byte != 0x1B) || byte == 0x7F)
            return false;
        if (vr == EVR_UI && c == ' ')
            return false;
    }
    return true;
}

// The one value of a field as the toolkit's reader takes it, checked as it checks it.
bool valueOf(const Field& field, DcmEVR vr) {
    return field.present && field.vrMatches && field.clean && passesSrVr(vr, field.text);
}

bool validCode(const CodeRead& read) {
    return read.present && read.valid;
}

bool sameVr(const char* encoded, DcmEVR evr) {
    // A VR missing from the table matches nothing.
    const VrName* vr = vrOf(evr);
    return vr && encoded[0] == vr->name[0] && encoded[1] == vr->name[1];
}

} // namespace

// The reading itself: the encoded structure walked with the item fields of
// each level kept for reuse. end: where a container ends, kOpenEnd when its
// delimiter ends it; limit: the nearest defined end around it, which
// nothing inside may pass.
class EncodedSrParser {
public:
    // Keeps a reference to the bytes, which must outlive the parser, and starts at whatever offset
    // they stand at.
    EncodedSrParser(EncodedBytes& bytes, bool explicitVr) : m_in(bytes), m_explicit(explicitVr) {}

    using Visit = std::function<void(const EncodedSrDocument::ItemText&)>;

    // The next element's header.
    bool next(Element& element, std::size_t limit) {
        // The offset is compared with the limit first, because the subtraction after it would wrap
        // around. Eight bytes is the shortest header there is.
        if (m_in.offset() > limit || limit - m_in.offset() < 8 || !m_in.need(8))
            return false;
        const unsigned char* at = m_in.here();
        const auto group = std::uint16_t(at[0] | at[1] << 8);
        const auto tagElement = std::uint16_t(at[2] | at[3] << 8);
        element.tag = tagOf(group, tagElement);
        element.vr[0] = element.vr[1] = 0;
        // Delimiters and implicit VR share one layout: four bytes of tag, then a 32-bit length.
        if (group == 0xFFFE || !m_explicit) {
            element.length = u32(at + 4);
            m_in.advance(8);
            return true;
        }
        // Copied out of the window, since the second call of need below may refill it.
        const char name[2] = {char(at[4]), char(at[5])};
        const VrName* vr = vrNamed(name);
        if (!vr)
            return false;
        element.vr[0] = name[0];
        element.vr[1] = name[1];
        if (!vr->longLength) {
            // Sixteen bits cannot express an undefined length, so only the 12-byte form and the
            // layout without a VR can.
            element.length = std::uint32_t(at[6] | at[7] << 8);
            m_in.advance(8);
            return true;
        }
        if (limit - m_in.offset() < 12 || !m_in.need(12))
            return false;
        // The first eight bytes are fetched anew through here(), as the earlier pointer may be
        // stale after need(12). The length follows four bytes of tag, two of VR and two reserved.
        element.length = u32(m_in.here() + 8);
        m_in.advance(12);
        return true;
    }

    // The VR the toolkit gives an element: as encoded, or the dictionary's.
    DcmEVR vrOfElement(const Element& element) const {
        if (!m_explicit)
            return dictionaryVr(element.tag);
        const VrName* vr = vrNamed(element.vr);
        return vr ? vr->evr : EVR_UNKNOWN;
    }
    // Explicit VR SQ, or implicit VR (the tags this is asked of are sequences).
    bool encodedAsSequence(const Element& element) const {
        return !m_explicit || (element.vr[0] == 'S' && element.vr[1] == 'Q');
    }

    // Something was met whose reading by the toolkit is not followed here.
    bool unreadable() const { return m_unreadable; }

    bool readField(const Element& element, DcmEVR vr, Field& field, std::size_t limit) {
        // False means the structure is broken and the whole reading stops. A wrong VR or an
        // unclean value only sets the flags, which valueOf judges later.
        field.present = true;
        field.vrMatches = !m_explicit || sameVr(element.vr, vr);
        // The length is tested against the enclosing container before any bytes are requested, so
        // a value cannot reach into the element after its item.
        if (element.undefined() || !fits(element.length, limit) || !m_in.need(element.length))
            return false;
        field.length = element.length;
        field.text.assign(reinterpret_cast<const char*>(m_in.here()), element.length);
        m_in.advance(element.length);
        field.clean = element.length > 0 && cutPadding(vr, field.text);
        return true;
    }

    // Skips a value the reader does not look at; a sequence is walked, so
    // that its structure is checked as the toolkit's parse checks it.
    bool skipValue(const Element& element, std::size_t limit, int depth) {
        if (!element.undefined()) {
            if (!fits(element.length, limit))
                return false;
            // A sequence of defined length could be jumped over by its length alone, but then its
            // inner structure would go unchecked.
            if (m_explicit ? (element.vr[0] == 'S' && element.vr[1] == 'Q') : isImplicitSequence(element))
                return skipItems(element, limit, depth);
            return m_in.skip(element.length);
        }
        // Only a sequence may be of undefined length here: the toolkit reads
        // the others (unknown VR, encapsulated data) in ways not followed.
        if (!encodedAsSequence(element))
            return false;
        return skipItems(element, limit, depth);
    }

    // In implicit VR the dictionary says what is a sequence; for a private
    // element that depends on its creator, which is not followed here.
    bool isImplicitSequence(const Element& element) {
        const auto group = std::uint16_t(element.tag >> 16);
        // Odd groups are private. Elements below 0x1000, such as (0009,0010), are not private data
        // and go on to the dictionary.
        if ((group & 1) != 0 && (element.tag & 0xFFFF) >= 0x1000) {
            // The false returned next only makes the caller skip the value by its length; this
            // flag is what makes Scan fail in the end.
            m_unreadable = true;
            return false;
        }
        return dictionaryVr(element.tag) == EVR_SQ;
    }

    bool skipItems(const Element& sequence, std::size_t limit, int depth) {
        // depth counts the sequences already open around this one. skipItems and skipValue call
        // each other, and the limit tested in items is what bounds that recursion.
        return items(
            sequence, limit, depth + 1, [&](std::size_t itemEnd, std::size_t itemLimit, std::size_t) {
                return elements(itemEnd, itemLimit,
                                [&](const Element& inner) { return skipValue(inner, itemLimit, depth + 1); });
            });
    }

    // Calls onItem(itemEnd, itemLimit, index) for every item of a sequence element.
    template <typename OnItem>
    bool items(const Element& sequence, std::size_t limit, int depth, OnItem&& onItem) {
        // With depth 0 for the data set, a top-level sequence arrives here as 1, so 64 nested
        // sequences pass and the 65th ends the reading.
        if (depth > kMaxSequenceDepth)
            return false;
        std::size_t sequenceEnd = kOpenEnd;
        if (!sequence.undefined()) {
            if (!fits(sequence.length, limit))
                return false;
            sequenceEnd = m_in.offset() + sequence.length;
        }
        // A sequence of undefined length has no end of its own, but its items still may not pass
        // the nearest defined end around it.
        const std::size_t sequenceLimit = sequenceEnd == kOpenEnd ? limit : sequenceEnd;
        for (std::size_t index = 0;; ++index) {
            // Also the way out for a sequence of length zero, which returns true without calling
            // onItem.
            if (sequenceEnd != kOpenEnd && m_in.offset() == sequenceEnd)
                return true;
            Element item;
            if (!next(item, sequenceLimit))
                return false;
            // The delimiter counts only where the length is undefined. In a sequence of defined
            // length it fails the item test below.
            if (sequenceEnd == kOpenEnd && item.tag == kSequenceEnd)
                return item.length == 0;
            if (item.tag != kItem)
                return false;
            std::size_t itemEnd = kOpenEnd;
            if (!item.undefined()) {
                if (!fits(item.length, sequenceLimit))
                    return false;
                itemEnd = m_in.offset() + item.length;
            }
            // onItem has to consume the item completely, its delimiter included, since the next
            // header is read from where it stops.
            if (!onItem(itemEnd, itemEnd == kOpenEnd ? sequenceLimit : itemEnd, index))
                return false;
            // An item must end exactly at its stated length; stopping anywhere else means that its
            // elements and its length disagree.
            if (itemEnd != kOpenEnd && m_in.offset() != itemEnd)
                return false;
        }
    }

    // Calls onElement for every element of an item (or of the data set) in
    // ascending tag order, to its end or its delimiter.
    template <typename OnElement> bool elements(std::size_t end, std::size_t limit, OnElement&& onElement) {
        // Starts at zero, which could also be a real tag, so first is what exempts the opening
        // element from the order test.
        std::uint32_t last = 0;
        bool first = true;
        for (;;) {
            if (end != kOpenEnd && m_in.offset() == end)
                return true;
            Element element;
            if (!next(element, limit))
                return false;
            if (end == kOpenEnd && element.tag == kItemEnd)
                return element.length == 0;
            // The order is strict, so a repeated tag is refused as well. A field is therefore read
            // at most once per item and never overwritten by a duplicate.
            if ((element.tag >> 16) == 0xFFFE || (!first && element.tag <= last))
                return false;
            first = false;
            last = element.tag;
            if (!onElement(element))
                return false;
        }
    }

    bool readCode(const Element& sequence, CodeRead& read, std::size_t limit, int depth) {
        // The return value and read.valid answer different questions: false ends the whole
        // reading, while an unusable code only leaves valid false and lets the walk go on.
        read.present = true;
        read.valid = false;
        if (!encodedAsSequence(sequence))
            return skipValue(sequence, limit, depth); // not a code sequence: no valid code
        std::size_t count = 0;
        bool valid = false;
        Field value, scheme, version, meaning;
        const bool ok = items(
            sequence, limit, depth + 1, [&](std::size_t itemEnd, std::size_t itemLimit, std::size_t index) {
                ++count;
                // Further items are walked for their structure only. The count of two or more
                // makes the code invalid afterwards.
                if (index > 0)
                    return elements(itemEnd, itemLimit,
                                    [&](const Element& e) { return skipValue(e, itemLimit, depth + 1); });
                bool other = false;
                const bool read = elements(itemEnd, itemLimit, [&](const Element& e) {
                    switch (e.tag) {
                    case kCodeValue:
                        return readField(e, EVR_SH, value, itemLimit);
                    case kCodingScheme:
                        return readField(e, EVR_SH, scheme, itemLimit);
                    case kCodingSchemeVersion:
                        return readField(e, EVR_SH, version, itemLimit);
                    case kCodeMeaning:
                        return readField(e, EVR_LO, meaning, itemLimit);
                    default:
                        // Elements of this kind make the code invalid but are still walked, so the
                        // reader stays in step with the bytes.
                        other = other || isOtherForm(e.tag);
                        return skipValue(e, itemLimit, depth + 1);
                    }
                });
                if (!read)
                    return false;
                // Value, scheme and meaning are all required; only the version below may be
                // missing.
                valid =
                    !other && valueOf(value, EVR_SH) && valueOf(scheme, EVR_SH) && valueOf(meaning, EVR_LO);
                // A version may be empty; with a value, it must be a valid one.
                if (version.present &&
                    (!version.vrMatches || (version.length > 0 && !valueOf(version, EVR_SH))))
                    valid = false;
                // As the encoded data set check counts them.
                return !(value.present && value.text == "113769" && ++m_events > kMaxIrradiationEvents);
            });
        if (!ok)
            return false;
        // An empty sequence leaves count at 0 and so gives no valid code.
        read.valid = valid && count == 1;
        if (read.valid) {
            read.code.value = value.text;
            read.code.scheme = scheme.text;
            read.code.meaning = meaning.text;
        }
        return true;
    }

    // Fills numeric and unit directly in the item's fields, where itemValue combines them into one
    // text later.
    bool readMeasured(const Element& sequence, ItemFields& fields, std::size_t limit, int depth) {
        fields.measuredPresent = true;
        fields.measuredValid = false;
        if (!encodedAsSequence(sequence))
            return skipValue(sequence, limit, depth);
        std::size_t count = 0;
        bool other = false;
        const bool ok = items(
            sequence, limit, depth + 1, [&](std::size_t itemEnd, std::size_t itemLimit, std::size_t index) {
                ++count;
                if (index > 0)
                    return elements(itemEnd, itemLimit,
                                    [&](const Element& e) { return skipValue(e, itemLimit, depth + 1); });
                return elements(itemEnd, itemLimit, [&](const Element& e) {
                    switch (e.tag) {
                    case kNumericValue:
                        // Like an unusable unit, an unusable number does not stop the walk here;
                        // it shows in measuredValid, and takeItem then refuses the item.
                        return readField(e, EVR_DS, fields.numeric, itemLimit);
                    case kUnits:
                        return readCode(e, fields.unit, itemLimit, depth + 1);
                    default:
                        other = other || isOtherForm(e.tag);
                        return skipValue(e, itemLimit, depth + 1);
                    }
                });
            });
        if (!ok)
            return false;
        // Judged after the whole sequence, because a second item or an element of another form may
        // follow number and unit.
        fields.measuredValid =
            count == 1 && !other && valueOf(fields.numeric, EVR_DS) && validCode(fields.unit);
        return true;
    }

    // Reads the items of a content sequence at the given level: each one
    // checked once its values are read, visited, then its children.
    bool content(const Element& sequence, std::uint32_t level, std::size_t limit, int depth,
                 const Visit& visit) {
        // Content that is not encoded as a sequence is an error here, unlike in readCode, because
        // the items below it would be lost silently.
        if (!encodedAsSequence(sequence))
            return false;
        // The root is level 1 and its children arrive as level 2, so the first call makes two
        // entries and the first one stays unused.
        while (m_fields.size() < level)
            m_fields.emplace_back();
        return items(sequence, limit, depth + 1,
                     [&](std::size_t itemEnd, std::size_t itemLimit, std::size_t) {
                         // Siblings reuse this entry one after the other, while a child works in
                         // the entry of its own level. The reference stays valid during the
                         // descent.
                         ItemFields& fields = m_fields[level - 1];
                         fields.clear();
                         bool taken = false;
                         const auto take = [&]() {
                             // Set before the check, so that an item is taken once even when
                             // takeItem refuses it.
                             taken = true;
                             return takeItem(level, fields, visit);
                         };
                         const bool read = elements(itemEnd, itemLimit, [&](const Element& e) {
                             // Every value of an item comes before its content.
                             if (e.tag > kContent && !taken && !take())
                                 return false;
                             for (const StringElement& string : kStringElements)
                                 if (e.tag == string.tag)
                                     return readField(e, string.vr, fields.*string.field, itemLimit);
                             switch (e.tag) {
                             case kConceptName:
                                 return readCode(e, fields.name, itemLimit, depth + 1);
                             case kConceptCode:
                                 return readCode(e, fields.conceptCode, itemLimit, depth + 1);
                             case kMeasured:
                                 return readMeasured(e, fields, itemLimit, depth + 1);
                             case kContent:
                                 // The item is visited before its children are read, which gives
                                 // the visitor a parent-first order. One malformed item makes take
                                 // return false and ends the whole reading.
                                 return take() && content(e, level + 1, itemLimit, depth + 1, visit);
                             default:
                                 // Read after the item was taken: the toolkit's reader would see it.
                                 if (isOtherForm(e.tag))
                                     return false;
                                 return skipValue(e, itemLimit, depth + 1);
                             }
                         });
                         // An item without children, and without any element after them, has not
                         // been taken yet when its elements end.
                         return read && (taken || take());
                     });
    }

private:
    bool takeItem(std::uint32_t level, const ItemFields& fields, const Visit& visit) {
        // Every item below the root needs a relationship, a value type and a concept name. The
        // root has no relationship, which is why Scan checks it by itself.
        if (fields.other || !valueOf(fields.relationship, EVR_CS) ||
            !isSrRelationshipType(fields.relationship.text) || !valueOf(fields.valueType, EVR_CS) ||
            !validCode(fields.name))
            return false;
        const SrValueKind kind = srValueKindOf(fields.valueType.text);
        if (!itemValue(kind, fields, m_value))
            return false;
        EncodedSrDocument::ItemText item;
        item.level = level;
        item.container = kind == SrValueKind::Container;
        item.codeValue = fields.name.code.value;
        item.codingScheme = fields.name.code.scheme;
        item.meaning = fields.name.code.meaning;
        item.value = m_value;
        visit(item);
        return true;
    }

    // The value text of a well-formed item; false when the item is not one.
    static bool itemValue(SrValueKind kind, const ItemFields& fields, std::string& value) {
        value.clear();
        // The kinds whose value is one string element of the item.
        struct TextKind {
            SrValueKind kind;
            Field ItemFields::*field;
            DcmEVR vr;
        };
        static constexpr TextKind kTextKinds[] = {
            {SrValueKind::Text, &ItemFields::text, EVR_UT},
            {SrValueKind::DateTime, &ItemFields::dateTime, EVR_DT},
            {SrValueKind::Date, &ItemFields::date, EVR_DA},
            {SrValueKind::Time, &ItemFields::time, EVR_TM},
            {SrValueKind::UidRef, &ItemFields::uid, EVR_UI},
            {SrValueKind::PName, &ItemFields::personName, EVR_PN},
        };
        switch (kind) {
        case SrValueKind::Container:
            // A container is well formed through its continuity alone and leaves the value empty.
            return valueOf(fields.continuity, EVR_CS) && isSrContinuity(fields.continuity.text);
        case SrValueKind::Code:
            if (!validCode(fields.conceptCode))
                return false;
            // A coded value is represented by its meaning, not by its code value or scheme.
            value = fields.conceptCode.code.meaning;
            return true;
        case SrValueKind::Num:
            if (!fields.measuredValid)
                return false;
            // The number is passed as the encoded text with its padding cut, together with the
            // meaning of its unit.
            value = DoseSrReader::NumericText(fields.numeric.text, fields.unit.code.meaning);
            return true;
        default:
            break;
        }
        for (const TextKind& text : kTextKinds) {
            if (text.kind != kind)
                continue;
            const Field& field = fields.*text.field;
            if (!valueOf(field, text.vr))
                return false;
            value = field.text;
            return true;
        }
        // A kind that neither the switch nor the table covers has no value text here, so its item
        // is refused.
        return false;
    }

    static std::uint32_t u32(const unsigned char* at) {
        // Little endian: the bytes 04 01 00 00 give 260. Each byte is widened before the shift, so
        // the top one cannot run into the sign bit of an int.
        return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
               std::uint32_t(at[3]) << 24;
    }
    bool fits(std::uint32_t length, std::size_t limit) const {
        // Compares with the room that is left instead of adding the length to the offset, which
        // could overflow near kOpenEnd.
        return m_in.offset() <= limit && length <= limit - m_in.offset();
    }

    EncodedBytes& m_in;
    bool m_explicit;
    // Never reset, so one element of this kind anywhere marks the whole reading.
    bool m_unreadable = false;
    // Counts the code sequences read whose first item has the value 113769, whichever element they
    // belong to. The 20000th passes and the next one ends the reading. Each parser starts from
    // zero, so Scan and ReadItems do not add up.
    std::uint32_t m_events = 0;
    // By level - 1; a deque, so that a deeper level added keeps the fields of those above in place.
    std::deque<ItemFields> m_fields;
    // Holds the value text of the item being taken and is overwritten by the next one.
    std::string m_value;
};

// Null data becomes an empty range, which Scan refuses because 132 bytes are not there.
EncodedSrDocument::EncodedSrDocument(const unsigned char* data, std::size_t size)
    : m_bytes(std::make_unique<EncodedBytes>(data ? data : reinterpret_cast<const unsigned char*>(""),
                                             data ? size : 0)) {}

// A failure to open the path is not reported here; it shows as false from Scan.
EncodedSrDocument::EncodedSrDocument(const std::string& path, std::size_t window)
    : m_bytes(std::make_unique<EncodedBytes>(path, window)) {}

// Defined where EncodedBytes is a complete type, as unique_ptr needs to delete it.
EncodedSrDocument::~EncodedSrDocument() = default;

bool EncodedSrDocument::HasDoseReportRoot() const {
    // Compares code and scheme but not the meaning, whose wording does not decide. Both come from
    // the root that Scan stores.
    return m_root.value == "113701" && m_root.scheme == "DCM";
}

const char* EncodedSrDocument::HeaderValue(std::uint16_t group, std::uint16_t element) const {
    const std::uint32_t tag = tagOf(group, element);
    // Binary search works because Scan appends the elements in the ascending order that elements
    // enforces.
    const auto found = std::lower_bound(m_header.begin(), m_header.end(), tag,
                                        [](const HeaderElement& e, std::uint32_t t) { return e.tag < t; });
    // An element of length zero is reported like a missing one, while a value made only of padding
    // gives an empty string.
    if (found == m_header.end() || found->tag != tag || !found->present)
        return nullptr;
    // Points into m_headerText, so the result lasts only until the next Scan clears it.
    return m_headerText.c_str() + found->offset;
}

bool EncodedSrDocument::Scan() {
    // Cleared first and set again only at the very end, so every early return leaves ReadItems
    // refusing to run.
    m_scanned = false;
    EncodedBytes& in = *m_bytes;
    // Requires the 128-byte preamble and the DICM mark; a bare data set is declined.
    if (!in.open() || !in.need(132) || std::memcmp(in.here() + 128, "DICM", 4) != 0)
        return false;
    in.advance(132);

    // The meta header: explicit VR little endian, ending where its group length says.
    EncodedSrParser meta(in, true);
    std::string syntax;
    std::size_t groupEnd = 0;
    bool groupLength = false;
    for (;;) {
        if (!in.need(2))
            return false;
        // The group is peeked at without consuming it. The first element outside group 0002
        // belongs to the data set and must still be there for the second parser.
        if ((in.here()[0] | in.here()[1] << 8) != 0x0002)
            break;
        Element element;
        // The meta header has no known end at this point, so next gets an open limit and need
        // keeps the value within the bytes.
        if (!meta.next(element, kOpenEnd) || element.undefined() || !in.need(element.length))
            return false;
        // The toolkit takes these two only with their own VRs.
        if ((element.tag == tagOf(0x0002, 0x0000) && (!sameVr(element.vr, EVR_UL) || element.length != 4)) ||
            (element.tag == tagOf(0x0002, 0x0010) && !sameVr(element.vr, EVR_UI)))
            return false;
        if (element.tag == tagOf(0x0002, 0x0000)) {
            const unsigned char* at = in.here();
            // The stated length counts from behind this element's four value bytes. Directly after
            // the DICM mark the value is at 140, so a length of 200 puts the end at 344.
            groupEnd = in.offset() + 4 +
                       (std::size_t(at[0]) | std::size_t(at[1]) << 8 | std::size_t(at[2]) << 16 |
                        std::size_t(at[3]) << 24);
            groupLength = true;
        } else if (element.tag == tagOf(0x0002, 0x0010)) {
            syntax.assign(reinterpret_cast<const char*>(in.here()), element.length);
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                syntax.pop_back();
        }
        in.advance(element.length);
    }
    // A stated length must match where group 0002 really stopped. Without the group length element
    // the change of group alone decides.
    if (groupLength && groupEnd != in.offset())
        return false;
    // Only explicit and implicit VR little endian are read. Any other syntax, or none, returns
    // false before the data set is touched.
    if (syntax == "1.2.840.10008.1.2.1")
        m_explicitVr = true;
    else if (syntax == "1.2.840.10008.1.2")
        m_explicitVr = false;
    else
        return false;

    // A new parser, because the meta header is explicit VR whatever the data set uses. It goes on
    // at the offset where the meta loop stopped.
    EncodedSrParser parser(in, m_explicitVr);
    ItemFields root;
    root.clear();
    Field sopClass, sopInstance;
    m_header.clear();
    m_headerText.clear();
    m_containers = {};
    // Zero stands for no content sequence. A real one cannot be there, as at least the preamble
    // and mark come before it.
    m_contentOffset = 0;
    bool rootTaken = false;
    const auto takeRoot = [&]() {
        rootTaken = true;
        // The root must be a container with a valid concept name and continuity.
        if (!valueOf(root.valueType, EVR_CS) || root.valueType.text != "CONTAINER" || !validCode(root.name) ||
            !valueOf(root.continuity, EVR_CS) || !isSrContinuity(root.continuity.text))
            return false;
        m_root = root.name.code;
        return true;
    };
    const EncodedSrParser::Visit detect = [this](const ItemText& item) {
        DoseContainer boundary{};
        // Runs during the checking walk, so the containers present are known without a second
        // pass. Every boundary other than Accumulated counts as events.
        if (DoseSrReader::BoundaryOf(item.container, item.codeValue, item.codingScheme, boundary)) {
            if (boundary == DoseContainer::Accumulated)
                m_containers.accumulated = true;
            else
                m_containers.events = true;
        }
    };
    const std::size_t size = in.size();
    // End and limit are both the file size, so the data set has to finish exactly at the last
    // byte.
    const bool read = parser.elements(size, size, [&](const Element& e) {
        if (e.tag > kContent && !rootTaken && !takeRoot())
            return false;
        switch (e.tag) {
        case kSopClassUid:
            return parser.readField(e, EVR_UI, sopClass, size) &&
                   keepHeader(e.tag, sopClass.text, sopClass.length, true);
        case kSopInstanceUid:
            return parser.readField(e, EVR_UI, sopInstance, size) &&
                   keepHeader(e.tag, sopInstance.text, sopInstance.length, true);
        case kValueType:
            return parser.readField(e, EVR_CS, root.valueType, size) &&
                   keepHeader(e.tag, root.valueType.text, root.valueType.length, false);
        case kConceptName:
            // Kept as the root's concept only; HeaderValue does not return sequences.
            return parser.readCode(e, root.name, size, 0);
        case kContinuity:
            return parser.readField(e, EVR_CS, root.continuity, size) &&
                   keepHeader(e.tag, root.continuity.text, root.continuity.length, false);
        case kContent:
            // The offset already stands behind the header, so its size is taken off again: 12
            // bytes for an explicit SQ, 8 for implicit VR. ReadItems can then parse the same
            // header once more.
            m_contentOffset = in.offset() - (m_explicitVr ? 12 : 8);
            // The root is checked before its children, which begin at level 2.
            return takeRoot() && parser.content(e, 2, size, 0, detect);
        default: {
            if (e.undefined())
                return parser.skipValue(e, size, 0);
            const DcmEVR vr = parser.vrOfElement(e);
            const VrName* name = vrOf(vr);
            // Only string values are header values; the toolkit gives no string of the others.
            if (!name || !name->string)
                return parser.skipValue(e, size, 0);
            // Fails the whole Scan instead of skipping the value, so HeaderValue cannot report an
            // oversized attribute as absent.
            if (e.length > kMaxHeaderValue)
                return false;
            Field field;
            if (!parser.readField(e, vr, field, size))
                return false;
            // Seven backslashes separate eight values and pass; an eighth backslash means nine
            // values and is refused.
            if (e.tag == kCharacterSet &&
                std::count(field.text.begin(), field.text.end(), '\\') >= kMaxCharacterSetValues)
                return false;
            return keepHeader(e.tag, field.text, field.length, vr == EVR_UI);
        }
        }
    });
    // The data set ends with the file, not inside an element.
    if (!read || parser.unreadable() || in.offset() != size || (!rootTaken && !takeRoot()))
        return false;
    // The UIDs as the toolkit's normalised reading gives them.
    if (!sopClass.present || !sopClass.vrMatches || !sopClass.clean)
        return false;
    // The instance UID may be absent or empty, but one with a value must be usable. The class UID
    // above is required.
    if (sopInstance.present && (!sopInstance.vrMatches || (!sopInstance.text.empty() && !sopInstance.clean)))
        return false;
    m_sopClassUid = sopClass.text;
    m_sopInstanceUid = sopInstance.present ? sopInstance.text : std::string();
    // The content walk starts below the root, so the root is shown to detect separately.
    detect(ItemText{1, true, m_root.value, m_root.scheme, m_root.meaning, {}});
    m_scanned = true;
    return true;
}

bool EncodedSrDocument::keepHeader(std::uint32_t tag, std::string_view text, std::uint32_t encodedLength,
                                   bool uid) {
    // The padding is cut already; a NUL left inside would end the toolkit's
    // string at a place that depends on how it cuts padding.
    if (text.find('\0') != std::string_view::npos)
        return false;
    // The toolkit takes every blank out of a UID, wherever it stands.
    if (uid && text.find_first_of(" \t\n\v\f\r") != std::string_view::npos)
        return false;
    // Elements refer to their text by offset, because m_headerText may move while it grows. After
    // a first value "1.2" with its NUL, the next one starts at 4.
    HeaderElement element{};
    element.tag = tag;
    // Judged by the encoded length, not by the cut text, so that a blank value remains distinct
    // from an empty one.
    element.present = encodedLength > 0;
    element.offset = static_cast<std::uint32_t>(m_headerText.size());
    m_headerText.append(text);
    // The terminator lets HeaderValue return a plain C string from the shared buffer.
    m_headerText.push_back('\0');
    m_header.push_back(element);
    return true;
}

bool EncodedSrDocument::ReadItems(const std::function<void(const ItemText&)>& visit) {
    if (!m_scanned)
        return false;
    // The root comes first as level 1 with an empty value, matching what its children at level 2
    // expect above them.
    visit(ItemText{1, true, m_root.value, m_root.scheme, m_root.meaning, {}});
    // A report without a content sequence is complete with its root.
    if (m_contentOffset == 0)
        return true;
    EncodedBytes& in = *m_bytes;
    // Going back to the stored offset on every call allows the items to be read repeatedly after
    // one Scan.
    in.seek(m_contentOffset);
    EncodedSrParser parser(in, m_explicitVr);
    Element content;
    // The header is parsed again from the source. A different tag here means the bytes are no
    // longer those that Scan saw.
    if (!parser.next(content, in.size()) || content.tag != kContent)
        return false;
    // A failure can come after some items have been visited, for example when the file can no
    // longer be read, so on false the caller should not treat the visited items as complete.
    return parser.content(content, 2, in.size(), 0, visit);
}

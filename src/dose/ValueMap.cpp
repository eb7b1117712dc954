/*
 * Keeps a whole map in one heap block: header, room for entryCapacity entries, then room for
 * textCapacity bytes of text. Entries stay sorted by packed key for binary search and name their
 * texts by offset within the text area, so they remain valid when copied to a larger block. Set
 * appends texts and grows the block as needed, while Compact and CompactCopy rebuild it from the
 * live texts alone. A null block is an empty map, so it has to be ruled out before the header,
 * entries or texts are touched.
 */
#include "dose/ValueMap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

char* allocateBlock(std::size_t bytes) {
    return static_cast<char*>(::operator new(bytes));
}

void freeBlock(char* block) {
    ::operator delete(block);
}

} // namespace

ValueMap::ValueMap(const ValueMap& other) {
    // The copy's capacities shrink to what is in use, but replaced texts still come along. A
    // cleared map copies to one without a block.
    if (other.m_block && other.Size() > 0)
        m_block = other.copiedBlock(other.header()->count, other.header()->textSize);
}

ValueMap& ValueMap::operator=(const ValueMap& other) {
    if (this != &other) {
        // Copying first means that an allocation that throws leaves this map unchanged.
        ValueMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ValueMap& ValueMap::operator=(ValueMap&& other) noexcept {
    // Without this test a self-move would free the block and leave the map empty.
    if (this != &other) {
        freeBlock(m_block);
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

ValueMap::~ValueMap() {
    freeBlock(m_block);
}

std::size_t ValueMap::Size() const {
    return m_block ? header()->count : 0;
}

std::size_t ValueMap::HeldBytes() const {
    if (!m_block)
        return 0;
    return sizeof(Header) + sizeof(Entry) * header()->entryCapacity + header()->textCapacity;
}

// Reads the header, so a block must exist. The result equals count when all keys are below the one
// sought.
std::size_t ValueMap::lowerBound(uint32_t key) const {
    const Entry* begin = entries();
    const Entry* end = begin + header()->count;
    return static_cast<std::size_t>(
        std::lower_bound(begin, end, key, [](const Entry& entry, uint32_t k) { return entry.key < k; }) -
        begin);
}

// Both capacities must cover what this map already uses. The texts are copied separately because
// they start after entryCapacity entries, a place that moves when the entry array grows.
char* ValueMap::copiedBlock(uint32_t entryCapacity, uint32_t textCapacity) const {
    char* block = allocateBlock(sizeof(Header) + sizeof(Entry) * entryCapacity + textCapacity);
    auto* copy = reinterpret_cast<Header*>(block);
    *copy = Header{0, entryCapacity, 0, textCapacity};
    if (!m_block)
        return block;
    copy->count = header()->count;
    copy->textSize = header()->textSize;
    std::memcpy(block + sizeof(Header), entries(), sizeof(Entry) * header()->count);
    std::memcpy(block + sizeof(Header) + sizeof(Entry) * entryCapacity, texts(), header()->textSize);
    return block;
}

void ValueMap::Set(AttributeKey key, std::string_view text) {
    const uint32_t packed = key.packed();
    // One byte more for the closing NUL, which Entry::length leaves out.
    const std::size_t needed = text.size() + 1;
    char* old = nullptr;
    if (!m_block || header()->count == header()->entryCapacity ||
        header()->textSize + needed > header()->textCapacity) {
        const Header current = m_block ? *header() : Header{0, 0, 0, 0};
        // Each capacity at least doubles only if it is the one that ran out. A first Set gets 4
        // entries and 64 text bytes, or 101 bytes for a text of 100 characters; a fifth key then
        // raises the entries to 8.
        const uint32_t entryCapacity = current.count < current.entryCapacity
                                           ? current.entryCapacity
                                           : std::max<uint32_t>(4, 2 * current.entryCapacity);
        const std::size_t textCapacity =
            current.textSize + needed <= current.textCapacity
                ? current.textCapacity
                : std::max<std::size_t>(
                      {64, 2 * std::size_t(current.textCapacity), current.textSize + needed});
        // The text may be a view into the old block: it is freed only once copied.
        char* grown = copiedBlock(entryCapacity, static_cast<uint32_t>(textCapacity));
        old = m_block;
        m_block = grown;
    }
    // The new text goes after the others. A replaced value stays in the block
    // unused: replacing is rare (a header concept repeated in a document, a
    // value joined pulse by pulse), and Compact drops it.
    Header& h = *header();
    char* end = texts() + h.textSize;
    // The text may be a view into this very block, and after a Clear it can overlap the place
    // written to, hence memmove.
    std::memmove(end, text.data(), text.size());
    end[text.size()] = '\0';
    const Entry entry{packed, h.textSize, static_cast<uint32_t>(text.size())};
    h.textSize += static_cast<uint32_t>(needed);
    // The text must not be read from here on, since it may have pointed into the old block.
    freeBlock(old);

    const std::size_t at = lowerBound(packed);
    Entry* all = entries();
    if (at < h.count && all[at].key == packed) {
        all[at] = entry;
        return;
    }
    // Opens a gap at the sorted place: with keys 3, 7, 9 and a new key 5, at is 1 and two entries
    // move up. The growth step above has made room for one more.
    std::memmove(all + at + 1, all + at, sizeof(Entry) * (h.count - at));
    all[at] = entry;
    ++h.count;
}

// The pointer leads into the block, so it must not be kept across a Set, Compact, assignment or
// the map's end.
const char* ValueMap::Find(AttributeKey key) const {
    if (!m_block)
        return nullptr;
    const uint32_t packed = key.packed();
    const std::size_t at = lowerBound(packed);
    if (at == header()->count || entries()[at].key != packed)
        return nullptr;
    return texts() + entries()[at].offset;
}

std::string_view ValueMap::Get(AttributeKey key) const {
    if (!m_block)
        return {};
    const uint32_t packed = key.packed();
    const std::size_t at = lowerBound(packed);
    if (at == header()->count || entries()[at].key != packed)
        return {};
    const Entry& entry = entries()[at];
    // The stored length keeps a text with a NUL inside whole, where a reader of Find's pointer
    // would stop at it.
    return std::string_view(texts() + entry.offset, entry.length);
}

void ValueMap::Clear() {
    if (!m_block)
        return;
    header()->count = 0;
    header()->textSize = 0;
}

ValueMap ValueMap::CompactCopy() const {
    ValueMap copy;
    if (!m_block || header()->count == 0)
        return copy;
    const Header& h = *header();
    std::size_t live = 0;
    for (std::size_t i = 0; i < h.count; ++i)
        live += entries()[i].length + 1;
    // The texts in key order, each once.
    char* block = allocateBlock(sizeof(Header) + sizeof(Entry) * h.count + live);
    auto* compact = reinterpret_cast<Header*>(block);
    *compact = Header{h.count, h.count, static_cast<uint32_t>(live), static_cast<uint32_t>(live)};
    auto* target = reinterpret_cast<Entry*>(block + sizeof(Header));
    char* text = block + sizeof(Header) + sizeof(Entry) * h.count;
    uint32_t offset = 0;
    for (std::size_t i = 0; i < h.count; ++i) {
        const Entry& entry = entries()[i];
        std::memcpy(text + offset, texts() + entry.offset, entry.length + 1);
        target[i] = Entry{entry.key, offset, entry.length};
        offset += entry.length + 1;
    }
    copy.m_block = block;
    return copy;
}

void ValueMap::Compact() {
    if (!m_block)
        return;
    const Header& h = *header();
    if (h.count == 0) {
        freeBlock(m_block);
        m_block = nullptr;
        return;
    }
    // Full capacities alone do not prove the block compact, because textSize counts replaced texts
    // too: "abc" replaced by "de" uses 7 bytes, of which 3 are live.
    if (h.entryCapacity == h.count && h.textCapacity == h.textSize) {
        std::size_t live = 0;
        for (std::size_t i = 0; i < h.count; ++i)
            live += entries()[i].length + 1;
        if (live == h.textSize)
            return;
    }
    *this = CompactCopy();
}

bool operator==(const ValueMap& a, const ValueMap& b) {
    const std::size_t count = a.Size();
    if (count != b.Size())
        return false;
    // Both arrays are sorted by key, so equal maps agree place by place. Offsets are not compared,
    // as they depend on the order of the Set calls.
    for (std::size_t i = 0; i < count; ++i) {
        const ValueMap::Entry& ea = a.entries()[i];
        const ValueMap::Entry& eb = b.entries()[i];
        if (ea.key != eb.key || std::string_view(a.texts() + ea.offset, ea.length) !=
                                    std::string_view(b.texts() + eb.offset, eb.length))
            return false;
    }
    return true;
}

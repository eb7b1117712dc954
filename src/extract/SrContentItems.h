// The content items of a structured report in document order, flattened to
// what the dose walk needs of each: its level, concept name, value text and
// parent. Read straight from the data set's content sequences when every item
// is well formed (no document tree is built, each value is copied once), or
// taken from DCMTK's document tree, whose tolerant reading decides what a
// faulty document keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DcmItem;
class DSRDocumentTree;

class SrContentItems {
public:
    struct Item {
        std::uint32_t level = 0; // 1 for the root
        std::int32_t parent = -1;
        bool container = false;
        std::uint32_t codeValue = 0, codingScheme = 0, meaning = 0, value = 0; // offsets of NUL-ended texts
    };

    // Reads the content tree of a data set whose every content item is one
    // DCMTK's reader takes without repair: known relationship and value type,
    // valid concept name and value, no reference by identifier. False, and
    // empty, for any other document.
    bool ReadDataSet(DcmItem& dataset);
    // Takes the items of a tree DCMTK has read, in its pre-order.
    void ReadDocumentTree(DSRDocumentTree& tree);

    void Clear();
    bool IsEmpty() const { return m_items.empty(); }
    std::size_t Size() const { return m_items.size(); }
    const Item& operator[](std::size_t index) const { return m_items[index]; }
    std::string_view Text(std::uint32_t offset) const;
    // The value text of an item: the number and unit of a NUM item, the code
    // meaning of a CODE item, the text of the others; empty for containers.
    std::string_view Value(const Item& item) const { return Text(item.value); }

    friend bool operator==(const SrContentItems& a, const SrContentItems& b);

private:
    std::uint32_t add(std::string_view text);
    void addItem(std::uint32_t level, std::int32_t parent, bool container, std::string_view codeValue,
                 std::string_view codingScheme, std::string_view meaning, std::string_view value);

    std::vector<Item> m_items;
    std::string m_text; // every text followed by a NUL; offset 0 is the empty text
};

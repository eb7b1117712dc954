#include "dose/ValueMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ValueMapTest, SetFindAndReplace) {
    ValueMap map;
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.Find({0x10, 0x20}), nullptr);
    EXPECT_EQ(map.Get({0x10, 0x20}), "");
    map.Set({0x10, 0x20}, "first");
    map.Set({0x08, 0x20}, "date");
    map.Set({0x10, 0x20}, "second");
    EXPECT_EQ(map.Size(), 2u);
    EXPECT_STREQ(map.Find({0x10, 0x20}), "second");
    EXPECT_EQ(map.Get({0x08, 0x20}), "date");
    EXPECT_FALSE(map.Contains({0x20, 0x10}));
    map.Clear();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.Find({0x08, 0x20}), nullptr);
}

TEST(ValueMapTest, CompactingKeepsEveryValueAndDropsReplacedTexts) {
    // A value joined pulse by pulse is replaced each time: its earlier texts
    // stay in the buffer until the map is compacted.
    ValueMap map;
    std::string pulses;
    for (int i = 0; i < 200; ++i) {
        pulses += (i ? "\\" : "") + std::to_string(i);
        map.Set({0x20, 0x01}, pulses);
        map.Set({uint16_t(0x10 + i % 5), 0x02}, "value " + std::to_string(i));
    }
    const ValueMap before = map;
    const std::size_t held = map.HeldBytes();
    map.Compact();
    EXPECT_EQ(map, before);
    EXPECT_EQ(map.Get({0x20, 0x01}), pulses);
    EXPECT_EQ(map.Get({0x14, 0x02}), "value 199");
    std::size_t live = 0;
    map.ForEach([&live](AttributeKey, std::string_view text) { live += text.size() + 1; });
    EXPECT_LT(map.HeldBytes(), held / 10);
    EXPECT_LE(map.HeldBytes(), live + map.Size() * 12 + 16);
    // Setting after compacting still works.
    map.Set({0x20, 0x01}, "replaced");
    EXPECT_EQ(map.Get({0x20, 0x01}), "replaced");
    EXPECT_EQ(map.Size(), 6u);
}

TEST(ValueMapTest, CopiesMovesAndAnEmptyMapHoldsNothing) {
    ValueMap empty;
    EXPECT_EQ(empty.HeldBytes(), 0u);
    ValueMap map;
    map.Set({1, 1}, "one");
    map.Set({1, 2}, "two");
    map.Clear();
    map.Compact();
    EXPECT_EQ(map.HeldBytes(), 0u);

    map.Set({1, 1}, "one");
    ValueMap copy = map;
    copy.Set({1, 1}, "changed");
    EXPECT_EQ(map.Get({1, 1}), "one");
    // Assigning a map to itself keeps it (through a reference, as the compiler warns of the plain form).
    const ValueMap& same = copy;
    copy = same;
    EXPECT_EQ(copy.Get({1, 1}), "changed");
    ValueMap moved = std::move(copy);
    EXPECT_EQ(moved.Get({1, 1}), "changed");
    copy = map; // a moved-from map takes values again
    EXPECT_EQ(copy, map);
    copy = ValueMap();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.Find({1, 1}), nullptr);
}

TEST(ValueMapTest, VisitsInKeyOrderAndKeepsManyValues) {
    ValueMap map;
    for (int i = 200; i > 0; --i)
        map.Set({uint16_t(i % 7), uint16_t(i)}, "value " + std::to_string(i));
    std::vector<uint32_t> keys;
    map.ForEach([&](AttributeKey key, std::string_view text) {
        keys.push_back(key.packed());
        EXPECT_EQ(text, "value " + std::to_string(key.element));
    });
    ASSERT_EQ(keys.size(), 200u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ValueMapTest, ReplacingWithItsOwnTextAndComparing) {
    ValueMap map;
    map.Set({1, 1}, "abc");
    // The view points into the map's own buffer, which grows while it is read.
    for (int i = 0; i < 50; ++i)
        map.Set({1, 1}, map.Get({1, 1}));
    EXPECT_EQ(map.Get({1, 1}), "abc");

    ValueMap other;
    other.Set({1, 1}, "abc");
    EXPECT_TRUE(map == other);
    other.Set({1, 2}, "");
    EXPECT_FALSE(map == other);
    EXPECT_EQ(other.Find({1, 2}), std::string(""));
}

} // namespace

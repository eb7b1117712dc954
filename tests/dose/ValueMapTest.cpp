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

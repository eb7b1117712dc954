/*
 * Exercises XmlNode as a handle into a parsed tree: edits made through it show up in the
 * document's own XML, and lookups that find nothing answer with a null node or an empty string.
 * Most tests parse a short text through parsedRoot, then compare names and values as whole lists,
 * so a wrong order fails as well as a wrong entry. The last test covers lifetime, with a node
 * outliving the document it came from.
 */
#include "XmlNodeLists.h"
#include "config/XmlDocument.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The caller owns the document and can go on using it beside the returned root. A failed parse is
// reported but does not stop the test.
XmlNode parsedRoot(XmlDocument& doc, const std::string& text) {
    EXPECT_TRUE(doc.loadXML(text)) << text;
    return doc.documentElement();
}

TEST(XmlNodeTest, SetAttributeAppendsNewNamesAndReplacesInPlace) {
    XmlDocument doc;
    XmlNode root = parsedRoot(doc, "<r/>");
    ASSERT_TRUE(root.setAttribute("a", "1"));
    ASSERT_TRUE(root.setAttribute("b", "2"));
    ASSERT_TRUE(root.setAttribute("c", "3"));
    // The second write to b must keep its place between a and c, and the markup characters must
    // come back unescaped.
    ASSERT_TRUE(root.setAttribute("b", "two & <more>"));
    EXPECT_EQ(attributeNames(root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(attributeValues(root), (std::vector<std::string>{"1", "two & <more>", "3"}));
    EXPECT_EQ(root.attribute("b"), "two & <more>");
    EXPECT_TRUE(root.hasAttribute("c"));
    EXPECT_FALSE(root.hasAttribute("C"));
    EXPECT_EQ(root.attribute("missing"), "");
    // With three attributes the valid indexes are 0 to 2, so 3 is just past the end; it and -1
    // give empty text.
    EXPECT_EQ(root.attributeName(3), "");
    EXPECT_EQ(root.attributeValue(-1), "");

    for (const char* name : {"", "1a", "a b", "a<"})
        EXPECT_FALSE(root.setAttribute(name, "x")) << name;
    EXPECT_FALSE(root.setAttribute("d", "\xFF\xFE")) << "not UTF-8";
    EXPECT_EQ(root.attributeCount(), 3);

    XmlDocument back;
    EXPECT_EQ(parsedRoot(back, doc.toXml()).attribute("b"), "two & <more>");
}

TEST(XmlNodeTest, AddChildElementInsertsBeforeTheIndexOrAppends) {
    XmlDocument doc;
    XmlNode root = parsedRoot(doc, "<r/>");
    EXPECT_EQ(root.addChildElement(-1, "a").elementName(), "a");
    root.addChildElement(-1, "c");
    // The list grows from a, c to a, b, c, then first goes to the front. Index 99 lies past the
    // end and appends, as -1 does. Finally x goes in before index 2, between a and b.
    root.addChildElement(1, "b");
    root.addChildElement(0, "first");
    root.addChildElement(99, "last");
    ASSERT_TRUE(root.addChildElement(2, "x").setAttribute("k", "v"));
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"first", "a", "x", "b", "c", "last"}));
    EXPECT_EQ(root.child(2).attribute("k"), "v");

    for (const char* name : {"", "9lives", "two words"})
        EXPECT_TRUE(root.addChildElement(-1, name).isNull()) << name;
    EXPECT_EQ(root.childCount(), 6);
    EXPECT_TRUE(root.child(-1).isNull());
    EXPECT_TRUE(root.child(6).isNull());
    EXPECT_EQ(root.child(5).root().elementName(), "r");
}

TEST(XmlNodeTest, SelectGivesTheFirstMatchAlongAPath) {
    XmlDocument doc;
    const XmlNode root =
        parsedRoot(doc, "<r><a n=\"1\"><b n=\"x\"/></a><a n=\"2\"><b n=\"y\"/><c n=\"z\"/></a>"
                        "<d><e><f n=\"deep\"/></e></d>text</r>");
    // Each path step goes down one level of children, so b and f are not found from the root
    // although they exist deeper. For a/c the first a has no c, so the search has to go on to the
    // second a.
    const struct {
        const char* path;
        const char* n; // nullptr: no match
    } kCases[] = {
        {"a", "1"},     {"a/b", "x"},   {"a/c", "z"},      {"d/e/f", "deep"}, {"b", nullptr},
        {"f", nullptr}, {"A", nullptr}, {"a/zz", nullptr}, {"", nullptr},     {"/", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        const XmlNode found = root.select(c.path);
        ASSERT_EQ(found.isNull(), c.n == nullptr);
        if (c.n) {
            EXPECT_EQ(found.attribute("n"), c.n);
        }
    }
    EXPECT_EQ(root.select("a/c").toXml(), "<c n=\"z\"/>");
}

TEST(XmlNodeTest, NonElementsAndEmptyNodesAnswerEmpty) {
    XmlDocument doc;
    const XmlNode root = parsedRoot(doc, "<r>before<!--note--><a/></r>");
    ASSERT_EQ(root.childCount(), 3);
    XmlNode text = root.child(0);
    EXPECT_FALSE(text.isElement());
    EXPECT_EQ(text.text(), "before");
    EXPECT_EQ(text.elementName(), "");
    EXPECT_FALSE(text.setAttribute("a", "1"));
    EXPECT_TRUE(text.addChildElement(-1, "x").isNull());
    EXPECT_EQ(root.child(1).text(), "note");
    EXPECT_TRUE(root.child(2).isElement());

    // A default-constructed node points at nothing, yet each call on it must return an empty
    // answer or false.
    XmlNode none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.root().isNull());
    EXPECT_EQ(none.childCount(), 0);
    EXPECT_TRUE(none.child(0).isNull());
    EXPECT_TRUE(none.select("a").isNull());
    EXPECT_EQ(none.attribute("a"), "");
    EXPECT_FALSE(none.hasAttribute("a"));
    EXPECT_FALSE(none.setAttribute("a", "1"));
    EXPECT_EQ(none.attributeCount(), 0);
    EXPECT_EQ(none.attributeName(0), "");
    EXPECT_EQ(none.elementName(), "");
    EXPECT_EQ(none.text(), "");
    EXPECT_TRUE(none.addChildElement(-1, "a").isNull());
    EXPECT_EQ(none.toXml(), "");

    XmlDocument fresh;
    EXPECT_TRUE(fresh.documentElement().isNull());
}

TEST(XmlNodeTest, NodeKeepsItsTreeAliveAfterTheDocumentMovesOn) {
    XmlNode kept;
    {
        XmlDocument doc;
        // Parsing again replaces the document's tree, and the scope's end destroys the document,
        // so after that only the kept node can hold the old tree, up to its root.
        kept = parsedRoot(doc, "<old><a v=\"1\"/></old>").select("a");
        ASSERT_TRUE(doc.loadXML("<new/>"));
        EXPECT_EQ(doc.documentElement().elementName(), "new");
    }
    EXPECT_EQ(kept.attribute("v"), "1");
    EXPECT_EQ(kept.root().elementName(), "old");
}

} // namespace

/*
 * Runs one table of setter and getter pointers over a node's four text fields to pin their length
 * limits, and checks that a copied node can be changed without touching its source.
 */
#include "config/DicomNode.h"

#include <gtest/gtest.h>

namespace {

TEST(DicomNodeTest, EverySetterRefusesEmptyAndOverlongTexts) {
    using Setter = bool (DicomNode::*)(const std::string&);
    using Getter = const std::string& (DicomNode::*)() const;
    const struct {
        Setter set;
        Getter get;
    } kFields[] = {
        {&DicomNode::setName, &DicomNode::name},
        {&DicomNode::setAeTitle, &DicomNode::aeTitle},
        {&DicomNode::setPort, &DicomNode::port},
        {&DicomNode::setIpAddress, &DicomNode::ipAddress},
    };
    // The longest accepted text has 19 characters. A 20th is refused, as is the empty text, and a
    // refused call leaves the earlier "first" in place.
    const std::string longest(19, 'n');
    for (const auto& field : kFields) {
        DicomNode node;
        EXPECT_TRUE((node.*field.set)("first"));
        EXPECT_FALSE((node.*field.set)(""));
        EXPECT_FALSE((node.*field.set)(std::string(20, 'n')));
        EXPECT_EQ((node.*field.get)(), "first");
        EXPECT_TRUE((node.*field.set)(longest));
        EXPECT_EQ((node.*field.get)(), longest);
    }
}

TEST(DicomNodeTest, CopiesAreIndependent) {
    DicomNode node;
    node.setName("PACS");
    node.setAeTitle("PACS_AE");
    node.setPort("104");
    node.setIpAddress("10.0.0.1");
    DicomNode copy = node;
    EXPECT_EQ(copy, node);
    copy.setPort("11112");
    EXPECT_EQ(node.port(), "104");
    EXPECT_NE(copy, node);
}

} // namespace

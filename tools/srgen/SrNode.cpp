/*
 * Builds the in-memory tree of report items: the static factories each fill one node, and a node
 * owns its subtree by value through its children vector. Strings and codes are taken by value and
 * moved in, so temporaries pass through cheaply. Nothing is validated here, so an empty or
 * malformed value is stored as given.
 */
#include "SrNode.h"

#include <utility>

namespace {

// Shared by the types whose value is a single string. It lands in text whatever the type is, so
// dates, times and UIDs must already be formatted by the caller.
SrNode valueNode(SrValueType type, SrCode conceptName, std::string value, SrRelation relation) {
    SrNode node;
    node.type = type;
    node.relation = relation;
    node.conceptName = std::move(conceptName);
    node.text = std::move(value);
    return node;
}

// The node is pushed before its children are visited, which gives the depth-first order. The match
// is exact and ignores code value and scheme.
void collect(SrNode& node, const std::string& meaning, std::vector<SrNode*>& out) {
    if (node.conceptName.meaning == meaning) {
        out.push_back(&node);
    }
    for (SrNode& child : node.children) {
        collect(child, meaning, out);
    }
}

} // namespace

SrNode SrNode::container(SrCode conceptName, std::vector<SrNode> children, SrRelation relation) {
    SrNode node;
    node.type = SrValueType::Container;
    node.relation = relation;
    node.conceptName = std::move(conceptName);
    node.children = std::move(children);
    return node;
}

SrNode SrNode::textItem(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::Text, std::move(conceptName), std::move(value), relation);
}

SrNode SrNode::codeItem(SrCode conceptName, SrCode value, SrRelation relation) {
    SrNode node;
    node.type = SrValueType::Code;
    node.relation = relation;
    node.conceptName = std::move(conceptName);
    node.code = std::move(value);
    return node;
}

// The number stays text, so its written form, such as "1.6e-05", is kept as given.
SrNode SrNode::num(SrCode conceptName, std::string number, SrCode unit, SrRelation relation) {
    SrNode node;
    node.type = SrValueType::Num;
    node.relation = relation;
    node.conceptName = std::move(conceptName);
    node.number = std::move(number);
    node.unit = std::move(unit);
    return node;
}

SrNode SrNode::uid(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::UidRef, std::move(conceptName), std::move(value), relation);
}

SrNode SrNode::dateTime(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::DateTime, std::move(conceptName), std::move(value), relation);
}

SrNode SrNode::date(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::Date, std::move(conceptName), std::move(value), relation);
}

SrNode SrNode::time(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::Time, std::move(conceptName), std::move(value), relation);
}

SrNode SrNode::pname(SrCode conceptName, std::string value, SrRelation relation) {
    return valueNode(SrValueType::PName, std::move(conceptName), std::move(value), relation);
}

// The result is an lvalue even on a temporary, so passing a chained expression on by value copies
// the subtree.
SrNode& SrNode::add(SrNode child) {
    children.push_back(std::move(child));
    return *this;
}

std::vector<SrNode*> SrNode::findAll(const std::string& meaning) {
    std::vector<SrNode*> out;
    collect(*this, meaning, out);
    return out;
}

// One node of an XmlDocument. Copies share the node; a node keeps its
// document's tree alive. On an empty node every query gives an empty text,
// 0 or an empty node, and every change fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct _xmlDoc;  // NOLINT(bugprone-reserved-identifier): libxml2's name
struct _xmlNode; // NOLINT(bugprone-reserved-identifier): libxml2's name

class XmlNode {
public:
    XmlNode() = default;
    XmlNode(std::shared_ptr<_xmlDoc> doc, _xmlNode* node);

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return !isNull(); }
    // Comments, text and entity references are nodes too.
    bool isElement() const;

    // The document element of the node's document.
    XmlNode root() const;
    // Child nodes of every kind (blank text between elements is not kept
    // when parsing); empty node when i is out of range.
    int childCount() const;
    XmlNode child(int i) const;
    // The children one after the other, for a walk that reaches each once
    // (child(i) walks from the first); empty node after the last.
    XmlNode firstChild() const;
    XmlNode nextSibling() const;
    // Every attribute value in document order, in one walk.
    std::vector<std::string> attributeValues() const;
    // The first child element with this name; a path "a/b" descends and
    // gives the first match in document order.
    XmlNode select(const std::string& name) const;

    // "" when absent.
    std::string attribute(const std::string& name) const;
    bool hasAttribute(const std::string& name) const;
    // Replaces a same-named attribute; false on an empty node.
    bool setAttribute(const std::string& name, const std::string& value);
    int attributeCount() const;
    std::string attributeName(int i) const;
    std::string attributeValue(int i) const;

    std::string elementName() const; // without prefix
    std::string text() const;        // text content of the node and below
    // A new element inserted before the child at index, or appended when
    // there is none (index -1 appends); empty node when the name is not a
    // valid element name.
    XmlNode addChildElement(int index, const std::string& name);
    // The element and its content as text.
    std::string toXml() const;

private:
    std::shared_ptr<_xmlDoc> m_doc;
    _xmlNode* m_node = nullptr; // owned by the document's tree
};

/*
 * Gives value-like handles to the nodes of a libxml2 tree, for walking, searching and editing it.
 * A non-empty handle pairs a raw node pointer with a share in the document, so the tree lives as
 * long as a handle to it does. Lookups that find nothing return an empty handle, and calls on an
 * empty handle yield empty results or false, so they can be chained without a check at each step.
 * Edits change the shared tree directly and are seen through its other handles and by the document
 * when it is saved.
 */
#include "config/XmlNode.h"

#include <libxml/tree.h>

#include <string_view>

namespace {

// The pointer is valid only while the string lives unchanged. libxml2 reads up to the first NUL,
// which is why names and values are checked for one before they are stored.
const xmlChar* xmlText(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string fromXml(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// libxml2 allocated the text; it is freed here.
std::string takeXml(xmlChar* text) {
    std::string result = fromXml(text);
    xmlFree(text);
    return result;
}

// Accepts null, so callers can use it as their only guard before touching children or properties.
bool isElementNode(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

// The name as written in the file, prefix included.
std::string qualifiedName(const xmlChar* name, const xmlNs* ns) {
    std::string result;
    if (ns && ns->prefix) {
        result = fromXml(ns->prefix);
        result += ':';
    }
    return result + fromXml(name);
}

// Children are walked only below elements: an entity reference's children
// are the entity declaration, not nodes of this tree.
xmlNode* childAt(xmlNode* parent, int index) {
    if (!isElementNode(parent) || index < 0)
        return nullptr;
    xmlNode* child = parent->children;
    // Text and comment nodes count too: with an element, a comment and an element, index 2 is the
    // second element. Past the end the result is null.
    for (; child && index > 0; --index)
        child = child->next;
    return child;
}

xmlAttr* attributeAt(xmlNode* node, int index) {
    if (!isElementNode(node) || index < 0)
        return nullptr;
    xmlAttr* attribute = node->properties;
    for (; attribute && index > 0; --index)
        attribute = attribute->next;
    return attribute;
}

// Walks the attributes themselves: xmlHasProp would also hand out defaults
// declared in a DTD, as declaration structures.
xmlAttr* findAttribute(xmlNode* node, const std::string& name) {
    if (!isElementNode(node))
        return nullptr;
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
        if (qualifiedName(attribute->name, attribute->ns) == name)
            return attribute;
    return nullptr;
}

// The first match in document order, as an XPath "a/b" would give it: a
// later "a" is tried when the first has no "b".
xmlNode* findPath(xmlNode* parent, std::string_view path) {
    // Runs again at each step, so "a//b" finds the same as "a/b", and "a/" ends at the element a.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return parent;
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    // For "a/b/c" the step is "a" and the rest "b/c"; for the last name the rest is empty and the
    // recursion returns the matched child.
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    for (xmlNode* child = parent->children; child; child = child->next)
        if (isElementNode(child) && qualifiedName(child->name, child->ns) == step)
            if (xmlNode* found = findPath(child, rest))
                return found;
    return nullptr;
}

bool isValidName(const std::string& name) {
    // xmlValidateName returns 0 for a valid name; its second argument 0 forbids surrounding
    // blanks.
    return name.find('\0') == std::string::npos && xmlValidateName(xmlText(name), 0) == 0;
}

std::string contentOf(xmlNode* node) {
    return node ? takeXml(xmlNodeGetContent(node)) : std::string();
}

} // namespace

XmlNode::XmlNode(std::shared_ptr<_xmlDoc> doc, _xmlNode* node) : m_node(node) {
    // An empty handle takes no share, so it does not keep a document alive.
    if (node)
        m_doc = std::move(doc);
}

bool XmlNode::isElement() const {
    return isElementNode(m_node);
}

XmlNode XmlNode::root() const {
    if (!m_node)
        return {};
    return XmlNode(m_doc, xmlDocGetRootElement(m_doc.get()));
}

// Counts children of every kind, in step with the indexes child() takes.
int XmlNode::childCount() const {
    if (!isElementNode(m_node))
        return 0;
    int count = 0;
    for (const xmlNode* child = m_node->children; child; child = child->next)
        ++count;
    return count;
}

// Walks from the first child on each call, so a loop over long lists is cheaper with firstChild()
// and nextSibling().
XmlNode XmlNode::child(int i) const {
    return XmlNode(m_doc, childAt(m_node, i));
}

XmlNode XmlNode::firstChild() const {
    return XmlNode(m_doc, isElementNode(m_node) ? m_node->children : nullptr);
}

XmlNode XmlNode::nextSibling() const {
    // The siblings of an attribute's text or of the root are not ours to hand out.
    if (!m_node || !m_node->parent || !isElementNode(m_node->parent))
        return {};
    return XmlNode(m_doc, m_node->next);
}

std::vector<std::string> XmlNode::attributeValues() const {
    std::vector<std::string> values;
    if (!isElementNode(m_node))
        return values;
    // The cast works because xmlAttr begins with the same fields as xmlNode, and xmlNodeGetContent
    // looks at the type to tell them apart.
    for (xmlAttr* attribute = m_node->properties; attribute; attribute = attribute->next)
        values.push_back(contentOf(reinterpret_cast<xmlNode*>(attribute)));
    return values;
}

XmlNode XmlNode::select(const std::string& name) const {
    // A name of slashes alone is refused, since findPath would answer it with this node itself.
    if (!isElementNode(m_node) || name.find_first_not_of('/') == std::string::npos)
        return {};
    return XmlNode(m_doc, findPath(m_node, name));
}

// A missing attribute and an empty one both give an empty text; hasAttribute() tells them apart.
std::string XmlNode::attribute(const std::string& name) const {
    return contentOf(reinterpret_cast<xmlNode*>(findAttribute(m_node, name)));
}

bool XmlNode::hasAttribute(const std::string& name) const {
    return findAttribute(m_node, name) != nullptr;
}

bool XmlNode::setAttribute(const std::string& name, const std::string& value) {
    // Invalid UTF-8 would be written as is and make the file unreadable.
    if (!isElementNode(m_node) || !isValidName(name) || value.find('\0') != std::string::npos ||
        !xmlCheckUTF8(xmlText(value)))
        return false;
    // xmlSetNsProp stores the value as plain text; xmlNodeSetContent would
    // read '&' as the start of a reference.
    xmlAttr* existing = findAttribute(m_node, name);
    // An existing attribute is addressed by its own namespace and local name, so setting "p:x"
    // changes that one instead of adding a second.
    const xmlAttr* set = existing ? xmlSetNsProp(m_node, existing->ns, existing->name, xmlText(value))
                                  : xmlSetNsProp(m_node, nullptr, xmlText(name), xmlText(value));
    return set != nullptr;
}

int XmlNode::attributeCount() const {
    if (!isElementNode(m_node))
        return 0;
    int count = 0;
    for (const xmlAttr* attribute = m_node->properties; attribute; attribute = attribute->next)
        ++count;
    return count;
}

std::string XmlNode::attributeName(int i) const {
    const xmlAttr* attribute = attributeAt(m_node, i);
    return attribute ? qualifiedName(attribute->name, attribute->ns) : std::string();
}

std::string XmlNode::attributeValue(int i) const {
    return contentOf(reinterpret_cast<xmlNode*>(attributeAt(m_node, i)));
}

std::string XmlNode::elementName() const {
    // The local name without prefix, unlike attributeName() and the names select() compares: an
    // element p:a gives "a" here but is selected as "p:a".
    return isElementNode(m_node) ? fromXml(m_node->name) : std::string();
}

// For an element this is the joined text of all its descendants, not just of its direct text
// children.
std::string XmlNode::text() const {
    return contentOf(m_node);
}

XmlNode XmlNode::addChildElement(int index, const std::string& name) {
    if (!isElementNode(m_node) || !isValidName(name))
        return {};
    xmlNode* element = xmlNewDocNode(m_node->doc, nullptr, xmlText(name), nullptr);
    if (!element)
        return {};
    // The new element goes before the child now at index. With two children, 1 puts it between
    // them, while 2 or -1 finds no child and appends it.
    xmlNode* before = childAt(m_node, index);
    xmlNode* added = before ? xmlAddPrevSibling(before, element) : xmlAddChild(m_node, element);
    if (!added) {
        // An element that was not linked into the tree is not freed with the document, so it is
        // released here.
        xmlFreeNode(element);
        return {};
    }
    return XmlNode(m_doc, added);
}

std::string XmlNode::toXml() const {
    if (!m_node)
        return {};
    xmlBuffer* buffer = xmlBufferCreate();
    if (!buffer)
        return {};
    std::string result;
    // Level 0 starts the node unindented and format 1 indents what is below it. A negative count
    // means failure and leaves the result empty.
    if (xmlNodeDump(buffer, m_node->doc, m_node, 0, 1) >= 0)
        result.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                      static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return result;
}

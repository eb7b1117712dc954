// An XML document on libxml2's tree: load from a file or a text, save, and
// the root element. Parsing never touches the network, never loads a DTD and
// never substitutes external entities.
#pragma once

#include "config/XmlNode.h"

#include <memory>
#include <string>

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the document by the file's; false (document unchanged) when
    // the file is missing or not well-formed.
    bool load(const std::string& path);
    // Replaces the document by the parsed text, e.g. "<root></root>".
    bool loadXML(const std::string& text);
    // Writes the document (UTF-8, indented) to path, or to the path it was
    // loaded from when path is empty. Written to a temporary file beside the
    // target and renamed over it, so a failed save leaves the old file.
    bool save(const std::string& path = {}) const;
    // The document as text, with its XML declaration.
    std::string toXml() const;

    XmlNode documentElement() const;
    bool isValid() const { return m_doc != nullptr; }

private:
    std::shared_ptr<struct _xmlDoc> m_doc; // shared with the nodes handed out
    std::string m_url;
};

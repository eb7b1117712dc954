/*
 * Keeps a short list of serial numbers in memory and stores each as an attribute of one XML
 * element, so that the order of the attributes carries the order of the list.
 */
#include "ui/query/SerialNumberHistory.h"

#include "config/XmlDocument.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr const char* kElement = "Query_Serial_Number";

} // namespace

SerialNumberHistory::SerialNumberHistory(std::string path) : m_path(std::move(path)) {}

bool SerialNumberHistory::load() {
    m_entries.clear();
    XmlDocument document;
    if (!document.load(m_path))
        return false;
    const XmlNode serials = document.documentElement().select(kElement);
    for (int i = 0; i < serials.attributeCount(); ++i)
        if (std::string value = serials.attributeValue(i); !value.empty())
            m_entries.push_back(std::move(value));
    return true;
}

void SerialNumberHistory::add(const std::string& serial) {
    // Without this, using a known serial again would list it twice and push out an older one.
    std::erase(m_entries, serial);
    m_entries.insert(m_entries.begin(), serial);
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
}

bool SerialNumberHistory::save() const {
    XmlDocument document;
    if (!document.loadXML("<root></root>"))
        return false;
    XmlNode serials = document.documentElement().addChildElement(-1, kElement);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        char name[32];
        // Gives Serial00, Serial01 and so on. load goes by position and ignores these names.
        std::snprintf(name, sizeof name, "Serial%02zu", i);
        if (!serials.setAttribute(name, m_entries[i]))
            return false;
    }
    return document.save(m_path);
}

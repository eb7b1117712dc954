// A configured remote DICOM node: name, AE title, port and IP address, each
// a text of at most 19 characters. Copied by value wherever it is needed.
#pragma once

#include <cstddef>
#include <string>

class DicomNode {
public:
    // Every field holds 20 characters with the terminator.
    static constexpr std::size_t kFieldSize = 20;

    // Each setter refuses an empty text and one of kFieldSize characters or
    // more, leaving the field as it was.
    bool setName(const std::string& text) { return assign(m_name, text); }
    bool setAeTitle(const std::string& text) { return assign(m_aeTitle, text); }
    bool setPort(const std::string& text) { return assign(m_port, text); }
    bool setIpAddress(const std::string& text) { return assign(m_ipAddress, text); }

    const std::string& name() const { return m_name; }
    const std::string& aeTitle() const { return m_aeTitle; }
    const std::string& port() const { return m_port; }           // decimal text
    const std::string& ipAddress() const { return m_ipAddress; } // dotted quad

    friend bool operator==(const DicomNode&, const DicomNode&) = default;

private:
    static bool assign(std::string& field, const std::string& text);

    std::string m_name;
    std::string m_aeTitle;
    std::string m_port;
    std::string m_ipAddress;
};

// A structured report read straight from the encoded bytes of its file,
// without the toolkit's data set: a first pass checks that every content
// item is one the toolkit's reader would take without repair and gathers
// the header, a second hands the items out one at a time. Only the part of
// the file being read is held in memory, so a report of any number of
// events is read in the same space, and no toolkit lock is taken.
// Anything unusual (another transfer syntax, a VR or a value the toolkit
// might read differently, a limit of the encoded data set check reached)
// makes Scan refuse: such a file is read through the toolkit as before.
#pragma once

#include "dose/DoseContainer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class EncodedBytes;

class EncodedSrDocument {
public:
    // The bytes of a file in memory (not copied: they must outlive the document).
    EncodedSrDocument(const unsigned char* data, std::size_t size);
    // What one read brings in of a file; every real dose report but the
    // largest fits, and a larger one is read a window at a time.
    static constexpr std::size_t kWindow = std::size_t(256) << 10;

    // A file, read a window of the given size at a time.
    explicit EncodedSrDocument(const std::string& path, std::size_t window = kWindow);
    ~EncodedSrDocument();
    EncodedSrDocument(const EncodedSrDocument&) = delete;
    EncodedSrDocument& operator=(const EncodedSrDocument&) = delete;

    // The first pass; false when the document is to be read through the toolkit.
    bool Scan();

    // After a successful Scan: the SOP Class and Instance UIDs as the
    // toolkit's normalised string gives them, whether the root is the dose
    // report title (113701, DCM), which template containers the content has.
    const std::string& SopClassUid() const { return m_sopClassUid; }
    const std::string& SopInstanceUid() const { return m_sopInstanceUid; }
    bool HasDoseReportRoot() const;
    DoseContainerSet Containers() const { return m_containers; }
    // A top-level string element as the toolkit's findAndGetString gives it:
    // null when absent, empty or not a string, else its value without the
    // trailing padding, up to a first NUL.
    const char* HeaderValue(std::uint16_t group, std::uint16_t element) const;

    struct ItemText {
        std::uint32_t level = 0; // 1 for the root
        bool container = false;
        std::string_view codeValue, codingScheme, meaning, value;
    };
    // The second pass: every content item in document order, the root first.
    // False when the file no longer reads as it did.
    bool ReadItems(const std::function<void(const ItemText&)>& visit);

    struct Code {
        std::string value, scheme, meaning;
    };

private:
    struct HeaderElement {
        std::uint32_t tag;
        std::uint32_t offset; // into m_headerText, NUL-ended
        bool present;         // not empty
    };
    // Keeps a top-level string value; false when the toolkit might give it otherwise.
    bool keepHeader(std::uint32_t tag, std::string_view text, std::uint32_t encodedLength, bool uid);

    std::unique_ptr<EncodedBytes> m_bytes;
    bool m_explicitVr = true;
    bool m_scanned = false;
    std::string m_sopClassUid, m_sopInstanceUid;
    Code m_root;
    DoseContainerSet m_containers;
    std::size_t m_contentOffset = 0; // the root's Content Sequence element; 0 without one
    std::vector<HeaderElement> m_header;
    std::string m_headerText;
};

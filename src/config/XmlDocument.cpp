/*
 * Turns XML text into a libxml2 tree, hands out its root and writes the tree back. Loading from a
 * file and from a string meet in one parsing helper, and the held tree and its remembered path are
 * replaced only once parsing has succeeded. Saving first renders the tree to text in memory, then
 * writes that to a temporary file and renames it over the target, so the old content stays in
 * place until the last step.
 */
#include "config/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No DTD loading, no entity substitution, no network: a file can never make
// the parser read anything but itself. Errors stay out of the console.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void initParser() {
    // A function-local static is initialised once even when several threads arrive together, so
    // later documents skip the call.
    static const bool ready = [] {
        xmlInitParser();
        return true;
    }();
    (void)ready;
}

std::shared_ptr<xmlDoc> adopt(xmlDoc* doc) {
    if (!doc)
        return nullptr;
    // xmlFreeDoc runs when the last owner lets go, which may be an XmlNode that outlives its
    // XmlDocument.
    return std::shared_ptr<xmlDoc>(doc, xmlFreeDoc);
}

std::shared_ptr<xmlDoc> parse(const std::string& text, const char* url) {
    // xmlReadMemory takes the length as an int, so a longer text would arrive with a wrong size.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    auto doc = adopt(xmlReadMemory(text.data(), static_cast<int>(text.size()), url, nullptr, kParseOptions));
    if (!doc || !xmlDocGetRootElement(doc.get()))
        return nullptr;
    return doc;
}

// Read here rather than by xmlReadFile, which would also take URLs and
// unpack compressed files.
bool readRegularFile(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Asked of the open descriptor, so the answer concerns the very file that is read; a directory
    // is refused here.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    content.clear();
    char block[65536];
    while (ok) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0)
            content.append(block, static_cast<std::size_t>(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    // One write may take only part of the text: if 4096 of 10000 bytes went out, the next call
    // starts at offset 4096 with 5904 left.
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// A new file "<target>.XXXXXX" in the target's folder, so that the final
// rename stays on one file system. Opened with 0666 so the umask applies as
// for any new file; an existing target passes its mode on.
int createTempBeside(const std::string& target, std::string& tempPath) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the terminator: 62 characters give 63, so the highest index picked is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target + '.';
        for (int i = 0; i < 6; ++i)
            tempPath += kChars[pick(random)];
        // O_EXCL makes an existing name fail with EEXIST, which leads to another random name;
        // other errors end the search.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat info {};
            if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                ::fchmod(fd, info.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

XmlDocument::XmlDocument() {
    initParser();
    m_doc = adopt(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::load(const std::string& path) {
    std::string content;
    // c_str() would stop at an embedded NUL and open a different file.
    if (path.empty() || path.find('\0') != std::string::npos || !readRegularFile(path, content))
        return false;
    auto doc = parse(content, path.c_str());
    if (!doc)
        return false;
    m_doc = std::move(doc);
    m_url = path;
    return true;
}

bool XmlDocument::loadXML(const std::string& text) {
    auto doc = parse(text, nullptr);
    if (!doc)
        return false;
    m_doc = std::move(doc);
    // Without a remembered path, save() fails unless it is given one.
    m_url.clear();
    return true;
}

bool XmlDocument::save(const std::string& path) const {
    std::string target = path.empty() ? m_url : path;
    if (!m_doc || target.empty() || target.find('\0') != std::string::npos)
        return false;
    // A link stays a link: what it points to is replaced.
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
        target = std::filesystem::weakly_canonical(target, error).string();
        if (error)
            return false;
    }
    const std::string content = toXml();
    if (content.empty())
        return false;

    std::string tempPath;
    const int fd = createTempBeside(target, tempPath);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so the target's name does not move to content that
    // has not reached the disk.
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    // close stands first in the test so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(tempPath.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(tempPath.c_str());
    return false;
}

std::string XmlDocument::toXml() const {
    if (!m_doc)
        return {};
    xmlChar* text = nullptr;
    int size = 0;
    // The dump allocates the text; if it yields none, the result is empty and save() stops before
    // creating a file.
    xmlDocDumpFormatMemoryEnc(m_doc.get(), &text, &size, "UTF-8", 1);
    std::string result;
    if (text && size > 0)
        result.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return result;
}

XmlNode XmlDocument::documentElement() const {
    if (!m_doc)
        return {};
    // A document without a root, as the constructor makes it, gives an empty node.
    return XmlNode(m_doc, xmlDocGetRootElement(m_doc.get()));
}

/*
 * Writes the workspace as one XML document and reads such documents back through
 * DoseReportXmlHandler. A save settles one encoding for the whole file, makes a FileValueWriter
 * the sink for XML values, and streams session by session into an AtomicFile, so a return or an
 * exception before commit() leaves the target alone. Locks are taken in the order list, then
 * session. The two readers share readInto, which turns exceptions into a failed result; the probes
 * look at a file without touching a workspace.
 */
#include "workspace/DoseReportFile.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"
#include "dose/DicomTextDecoder.h"
#include "dose/DoseXml.h"
#include "dose/SrType.h"
#include "model/ResultSet.h"
#include "model/Workspace.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"
#include "workspace/AtomicFile.h"
#include "workspace/DoseReportXmlHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace {

// Counted over all sessions of the file, not for each one. A cancel is looked for at these same
// points.
constexpr int kSaveProgressStep = 21;
// Bytes gathered before a write in the middle of a session; the end of a session writes what is
// left, whatever its size.
constexpr std::size_t kWriteThreshold = 1048576;
constexpr const char* kUtf8 = "UTF-8";

// The session's criteria and report type as the Query_Criteria opening tag, in the order the
// file format lists them; empty values are left out.
std::string criteriaElement(const QueryCriteria& criteria, SrType type) {
    using Date = QueryCriteria::Date;
    // Velora_Date_To_Filled_In has to stay behind Query_Date_To: the reader acts on the mark only
    // when the date is already set. Query_Include_Topo is written for both states, as "Y" or "N".
    const std::pair<const char*, std::string> attributes[] = {
        {"Query_Dicom_Node", criteria.dicomNode()},
        {"Query_Perform_Phy", criteria.performingPhysician()},
        {"Query_Study_Desc", criteria.studyDescription()},
        {"Query_Date_From", criteria.dateText(Date::StudyFrom)},
        {"Query_Date_To", criteria.dateText(Date::StudyTo)},
        {"Velora_Date_To_Filled_In", criteria.studyDateToFilledIn() ? "Y" : ""},
        {"Query_Patient_Sex", criteria.gender()},
        {"Query_Patient_Birth_From", criteria.dateText(Date::BirthFrom)},
        {"Query_Patient_Birth_To", criteria.dateText(Date::BirthTo)},
        {"Query_System_Name", criteria.systemNamesText()},
        {"Query_Serial_Number", criteria.serialNumber()},
        {"Query_Patient_ID", criteria.patientId()},
        {"Query_Body_Part", criteria.bodyPartsText()},
        {"Query_Weight_From", criteria.limitText(QueryCriteria::Limit::WeightFrom)},
        {"Query_Weight_To", criteria.limitText(QueryCriteria::Limit::WeightTo)},
        {"Query_Age_From", criteria.limitText(QueryCriteria::Limit::AgeFrom)},
        {"Query_Age_To", criteria.limitText(QueryCriteria::Limit::AgeTo)},
        {"Query_Include_Topo", criteria.includeTopogram() ? "Y" : "N"},
        {"Procedure_reported", GetReportedNameOf(type)},
        {"Version", "2"},
    };
    std::string element = "<Query_Criteria";
    for (const auto& [name, value] : attributes)
        if (!value.empty())
            AppendXmlAttribute(element, name, value);
    element += '>';
    return element;
}

// Puts every value into the file in the declared encoding: read by the
// rules of its report's character set, what the file could not hold
// replaced, characters the declared encoding lacks written as character
// references, and a value longer than the reader takes refused.
class FileValueWriter final : public XmlValueSink {
public:
    // The encoding is fixed for the writer's life; setSource() changes only how the incoming
    // values are read.
    explicit FileValueWriter(std::string declared)
        : m_declared(std::move(declared)), m_utf8(IsUtf8Encoding(m_declared)) {}
    ~FileValueWriter() override { takeCounts(); }

    // Chooses how the next values are read. An unchanged pair keeps its decoder, so a run of
    // reports with one character set shares it; otherwise the counts are saved first, because they
    // go away with the old decoder.
    void setSource(const std::string& characterSet, const std::string& fallbackEncoding) {
        if (m_decoder && characterSet == m_characterSet && fallbackEncoding == m_fallback)
            return;
        takeCounts();
        m_characterSet = characterSet;
        m_fallback = fallbackEncoding;
        m_decoder = std::make_unique<DicomTextDecoder>(characterSet, fallbackEncoding);
    }

    // Plain ASCII goes out directly. Anything else is decoded to UTF-8, measured, and then written
    // in the first way that fits: as UTF-8, as its original bytes, converted as a whole, or
    // character by character.
    void AppendValue(std::string& out, std::string_view value) override {
        // A value that comes before setSource() is read in the file's own encoding.
        if (!m_decoder)
            setSource("", m_declared);
        if (isPlainAscii(value)) {
            check(value);
            AppendXmlEscaped(out, value);
            return;
        }
        // The decoder's counts run on over many values, so only the difference across Decode tells
        // whether this value lost anything. If it did, the original bytes must not be written in
        // place of the decoded text.
        const int replacedBefore = m_decoder->ReplacedControls() + m_decoder->ReplacedBytes();
        m_decoded.clear();
        m_decoder->Decode(value, m_decoded);
        check(m_decoded);
        if (m_utf8) {
            AppendXmlEscaped(out, m_decoded);
        } else if (m_decoder->HeldAs(m_declared) &&
                   m_decoder->ReplacedControls() + m_decoder->ReplacedBytes() == replacedBefore) {
            AppendXmlEscaped(out, value); // valid as it is: the same bytes as before
        } else if (ConvertText(m_decoded, kUtf8, m_declared.c_str(), m_encoded)) {
            AppendXmlEscaped(out, m_encoded);
        } else {
            // The value as a whole did not convert, so each character is tried alone and only
            // those that fail become references.
            appendByCharacter(out);
        }
    }

    // Empty while every value fit; else the reader's reason to refuse it.
    const std::string& failure() const { return m_failure; }
    int replacedControls() {
        takeCounts();
        return m_controls;
    }
    int replacedBytes() {
        takeCounts();
        return m_bytes;
    }

private:
    // Tab, line feed and carriage return pass; DEL and the other controls go to the decoder. ESC
    // is among them, so text that switches sets by ISO 2022 escape sequences is not taken for
    // ASCII. An empty value counts as plain.
    static bool isPlainAscii(std::string_view text) {
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x7F || (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
                return false;
        }
        return true;
    }
    // As the reader measures it: UTF-8, "&" handed as "&#38;".
    void check(std::string_view utf8) {
        // At worst each byte is an "&" and grows to five, so a value of up to a fifth of the limit
        // needs no counting. The first failure is kept, and later values are not measured.
        if (!m_failure.empty() || utf8.size() * 5 <= kMaxDoseValueBytes)
            return;
        const auto ampersands = static_cast<std::size_t>(std::count(utf8.begin(), utf8.end(), '&'));
        // An "&" takes four bytes more than its own: "A&B" is measured as 3 + 4 = 7, the length of
        // "A&#38;B".
        if (utf8.size() + 4 * ampersands > kMaxDoseValueBytes)
            m_failure = kDoseValueTooLong;
    }
    void appendByCharacter(std::string& out) {
        const auto* p = reinterpret_cast<const unsigned char*>(m_decoded.data());
        for (std::size_t i = 0; i < m_decoded.size();) {
            // The lead byte gives the length of the UTF-8 sequence: 0x41 stands alone, 0xC3 starts
            // two bytes, 0xE2 three and 0xF0 four.
            std::size_t length = 1;
            if (p[i] >= 0xF0)
                length = 4;
            else if (p[i] >= 0xE0)
                length = 3;
            else if (p[i] >= 0xC0)
                length = 2;
            // substr stops at the end of the text, so the view may be shorter than length; the
            // loop below therefore goes by character.size().
            const std::string_view character = std::string_view(m_decoded).substr(i, length);
            if (p[i] < 0x80) {
                AppendXmlEscaped(out, character);
            } else if (ConvertText(character, kUtf8, m_declared.c_str(), m_encoded)) {
                // Needs no escaping: a character from beyond ASCII is none of XML's markup
                // characters.
                out += m_encoded;
            } else {
                // The mask strips the length bits of the lead byte, and each following byte adds
                // six bits. For the euro sign, E2 82 AC, the code goes 0x2, 0x82, 0x20AC and is
                // written as "&#x20AC;".
                uint32_t code = p[i] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
                for (std::size_t k = 1; k < character.size(); ++k)
                    code = (code << 6) | (p[i + k] & 0x3F);
                char reference[16];
                std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(code));
                out += reference;
            }
            i += length;
        }
    }
    // Adds the decoder's counts to the totals and drops it, so that nothing is counted twice. The
    // totals are therefore to be asked for when the writing is done: a value after that without a
    // setSource() would be read in the declared encoding.
    void takeCounts() {
        if (!m_decoder)
            return;
        m_controls += m_decoder->ReplacedControls();
        m_bytes += m_decoder->ReplacedBytes();
        m_decoder.reset();
    }

    // Stays declared before m_utf8, whose initialiser reads this member after the parameter has
    // been moved from.
    std::string m_declared;
    bool m_utf8;
    std::unique_ptr<DicomTextDecoder> m_decoder;
    std::string m_characterSet;
    std::string m_fallback;
    // Work buffers of one AppendValue call, overwritten by the next.
    std::string m_decoded;
    std::string m_encoded;
    std::string m_failure;
    int m_controls = 0;
    int m_bytes = 0;
};

// An encoding the writer can produce and every reader of the file reads as
// 8-bit text; UTF-8 otherwise.
std::string writableEncoding(const std::string& encoding) {
    if (IsUtf8Encoding(encoding) || encoding.empty())
        return kUtf8;
    // Compares only the beginning, so that "UTF-16LE" or "UCS-2" is caught as well.
    for (const char* wide : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS"})
        if (equalsIgnoringAsciiCase(std::string_view(encoding).substr(0, std::strlen(wide)), wide))
            return kUtf8;
    // Opening a converter and closing it again is the test of whether iconv knows the name and can
    // write it.
    const iconv_t cd = iconv_open(encoding.c_str(), kUtf8);
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return kUtf8;
    iconv_close(cd);
    return encoding;
}

// Works out the file's encoding in two passes, since the second compares each report with the
// common encoding found by the first. It locks one session at a time and so must be built while no
// session lock is held; the caller's list lock keeps the sessions in place between the passes.
class ReportEncodings {
public:
    // The encoding the file format declares: that of the first report of the
    // last session with reports, else the remembered one, else UTF-8.
    explicit ReportEncodings(const Workspace& workspace) {
        std::string characterSet;
        for (const auto& session : workspace.sessions()) {
            const std::lock_guard lock(session->lock());
            // There is no early exit, so a later session with reports replaces the choice of an
            // earlier one.
            if (!session->reports().empty())
                characterSet = session->reports().front()->GetCharacterSet();
        }
        const char* mapped = characterSet.empty() ? nullptr : DeclaredEncodingOf(characterSet);
        m_common = mapped ? mapped : !workspace.fileEncoding().empty() ? workspace.fileEncoding() : kUtf8;
        for (const auto& session : workspace.sessions()) {
            const std::lock_guard lock(session->lock());
            for (const auto& report : session->reports())
                if (!equalsIgnoringAsciiCase(of(*report), m_common))
                    m_mixed = true;
        }
    }

    // Reports of different encodings can only share a file as UTF-8.
    std::string declared() const { return m_mixed ? kUtf8 : m_common; }
    const std::string& common() const { return m_common; }
    // The encoding of a report's texts; the common one when its character
    // set is absent or outside the table.
    std::string of(const DoseReport& report) const {
        const char* own = DeclaredEncodingOf(report.GetCharacterSet());
        return own ? own : m_common;
    }

private:
    std::string m_common;
    bool m_mixed = false;
};

// The failure text is set only when a value was refused. The other ways to fail return false and
// leave it empty.
bool saveFile(const std::string& path, const Workspace& workspace, std::string& failure) {
    if (path.empty())
        return false;
    // The query worker appends to the list under this lock.
    const std::lock_guard listLock(workspace.lock());
    // Finished before the loop below takes a session's lock, because it takes the same locks
    // itself.
    const ReportEncodings encodings(workspace);
    const std::string declared = writableEncoding(encodings.declared());
    FileValueWriter values(declared);
    // Declared after values, and so gone before it: the sink in use does not outlive the writer
    // behind it.
    const ScopedXmlValueSink sink(values);
    auto refused = [&] {
        failure = values.failure();
        writeLog(1, "Dose report file %s not written: %s\n", path.c_str(), failure.c_str());
        return false;
    };

    AtomicFile file(path);
    if (!file.isOpen())
        return false;
    std::string buffer = "<?xml version=\"1.0\" encoding=\"" + declared + "\" ?><root>";
    MsgCenter* center = MsgCenter::instance();
    int written = 0;
    for (const auto& session : workspace.sessions()) {
        const std::lock_guard lock(session->lock());
        // Criteria carry no character set of their own and are read in the common encoding. This
        // must be set again for each session, as the last report of the one before may have
        // changed it.
        values.setSource("", encodings.common());
        buffer += criteriaElement(session->criteria(), session->type());
        for (const auto& report : session->reports()) {
            if (++written % kSaveProgressStep == 0) {
                if (center)
                    center->post(event::SaveProgress{written});
                // Not all reports written: the earlier file must stay.
                if (session->isCancelled())
                    return false;
            }
            values.setSource(report->GetCharacterSet(), encodings.common());
            buffer += report->ToXml();
            if (!values.failure().empty())
                return refused(); // before the reader would refuse the whole file
            if (buffer.size() > kWriteThreshold) {
                if (!file.write(buffer))
                    return false;
                buffer.clear();
            }
        }
        buffer += "</Query_Criteria>";
        // Checked once more here because a session without reports never enters the loop above,
        // and its criteria may be too long as well.
        if (!values.failure().empty())
            return refused();
        if (!file.write(buffer))
            return false;
        buffer.clear();
    }
    // The declaration and root are still in the buffer when there was no session.
    buffer += "</root>";
    if (!file.write(buffer) || !file.commit())
        return false;
    // Asked for after the commit, so replacements are logged only for a file that is in place.
    const int controls = values.replacedControls();
    const int bytes = values.replacedBytes();
    if (controls > 0 || bytes > 0)
        writeLog(1,
                 "Dose report file %s: %d control characters and %d invalid characters written as U+FFFD\n",
                 path.c_str(), controls, bytes);
    return true;
}

// The read shared by a file and a buffer: the reports are of the type current when the read
// starts, and only the handler's threads build them.
bool readInto(Workspace& workspace, DoseReportReadResult* result, unsigned threads,
              const std::function<bool(DoseReportXmlHandler&)>& parse) {
    // No exception leaves this function; one from the handler or the parse becomes an invalid file
    // and false.
    try {
        DoseReportXmlHandler handler(&workspace, GetCurrentSrType(), threads);
        const bool ok = parse(handler);
        if (result) {
            // Taken from the handler whether or not the parse succeeded, so a caller also learns
            // what was handed over before a failure.
            result->invalidFile = handler.invalidFile();
            result->lastMerge = handler.lastMerge();
            result->reportsOffered = handler.reportsOffered();
            result->sessionsOffered = handler.sessionsOffered();
        }
        return ok;
    } catch (...) {
        if (result)
            result->invalidFile = true;
        return false;
    }
}

} // namespace

bool SaveDoseReportFile(const std::string& path, const Workspace& workspace, std::string* error) {
    std::string failure;
    bool saved = false;
    // Whatever is thrown is reported with this one text. The unwinding runs AtomicFile's
    // destructor, which removes the temporary file.
    try {
        saved = saveFile(path, workspace, failure);
    } catch (...) {
        failure = "out of memory";
    }
    // Written on success too, then empty. Empty together with false means that the file could not
    // be written or the save was cancelled.
    if (error)
        *error = failure;
    return saved;
}

bool ReadDoseReportFile(const std::string& path, Workspace& workspace, DoseReportReadResult* result,
                        unsigned threads) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The estimate is the size divided by 3000, so 3,000,000 bytes give 1000; a size that cannot
    // be read gives 0.
    if (MsgCenter* center = MsgCenter::instance())
        center->post(event::WorkEstimate{error ? 0 : static_cast<int>(size / 3000)});
    return readInto(workspace, result, threads,
                    [&path](DoseReportXmlHandler& handler) { return handler.Parse(path); });
}

// The bytes are read where they lie and must stay in place until the call returns.
bool ReadDoseReportBuffer(const char* data, std::size_t size, Workspace& workspace,
                          DoseReportReadResult* result, unsigned threads) {
    return readInto(workspace, result, threads, [&](DoseReportXmlHandler& handler) {
        return handler.ParseBuffer(data, size, "(memory)");
    });
}

std::string ProbeReportType(const std::string& path) {
    try {
        // Without a workspace the handler stops at the first report type it meets. That stop makes
        // Parse return false, so its result says nothing here and the type is asked for instead.
        DoseReportXmlHandler handler(nullptr, GetCurrentSrType());
        handler.Parse(path);
        return handler.reportType();
    } catch (...) {
        return {};
    }
}

std::string ProbeEncoding(const std::string& path) {
    // Opening a named pipe would wait for a writer.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    char head[64];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // fread adds no terminator, so the view is bounded by the bytes actually read.
    const std::string_view text(head, got);
    const std::size_t keyword = text.find("encoding");
    if (keyword == std::string_view::npos)
        return {};
    // The 8 is the length of "encoding". From encoding="ISO-8859-1" the text between the two
    // quotes is returned.
    const std::size_t open = text.find('"', keyword + 8);
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = text.find('"', open + 1);
    return std::string(
        text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

// Sends the report through the same value writer as a save, with UTF-8 as the declared encoding.
// The element is filled in even when the result is false, so callers have to look at the result
// first.
bool DoseInfoElementUtf8(const DoseReport& report, std::string& element, std::string* error) {
    FileValueWriter values(kUtf8);
    const ScopedXmlValueSink sink(values);
    values.setSource(report.GetCharacterSet(), kUtf8);
    element = report.ToXml();
    if (values.failure().empty())
        return true;
    if (error)
        *error = values.failure();
    return false;
}

std::string QueryCriteriaStartTag(const QueryCriteria& criteria, SrType type) {
    return criteriaElement(criteria, type);
}

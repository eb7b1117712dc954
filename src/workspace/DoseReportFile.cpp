#include "workspace/DoseReportFile.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/SessionManager.h"
#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"
#include "dose/DoseXml.h"
#include "dose/SrType.h"
#include "shell/MsgCenter.h"
#include "workspace/AtomicFile.h"
#include "workspace/DoseReportXmlHandler.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace {

constexpr int kSaveProgressStep = 21;
constexpr std::size_t kWriteThreshold = 1048576;
constexpr const char* kUtf8 = "UTF-8";

// The session's criteria as the Query_Criteria opening tag, in the order the
// file format lists them; empty values are left out.
std::string criteriaElement(const QueryCriteria& criteria) {
    using Date = QueryCriteria::Date;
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
        {"Query_Include_Topo", criteria.includeTopogram() ? "Y" : "N"},
        {"Procedure_reported", GetCurrentReportedName()},
        {"Version", "2"},
    };
    std::string element = "<Query_Criteria";
    for (const auto& [name, value] : attributes)
        if (!value.empty())
            AppendXmlAttribute(element, name, value);
    element += '>';
    return element;
}

// Element names, labels and entities are ASCII, so converting a whole
// element converts exactly its values. What is still not UTF-8 afterwards
// (bytes the source encoding does not define) is read as ISO-8859-1, so the
// file stays well-formed.
void appendAsUtf8(std::string& out, const std::string& text, const std::string& fromEncoding) {
    if (IsUtf8Encoding(fromEncoding) && IsValidUtf8(text)) {
        out += text;
        return;
    }
    std::string converted;
    if (!ConvertText(text, fromEncoding.c_str(), kUtf8, converted) || !IsValidUtf8(converted))
        ConvertText(text, "ISO-8859-1", kUtf8, converted);
    out += converted;
}

class ReportEncodings {
public:
    // The encoding the file format declares: that of the first report of the
    // last session with reports, else the remembered one, else UTF-8.
    explicit ReportEncodings(const SessionManager& workspace) {
        std::string characterSet;
        for (const auto& session : workspace.sessions()) {
            const std::lock_guard lock(session->lock());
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

bool saveFile(const std::string& path, const SessionManager& workspace) {
    if (path.empty())
        return false;
    // The query worker appends to the list under this lock.
    const std::lock_guard listLock(workspace.lock());
    const ReportEncodings encodings(workspace);
    const std::string declared = encodings.declared();
    const bool asUtf8 = IsUtf8Encoding(declared);

    AtomicFile file(path);
    if (!file.isOpen())
        return false;
    std::string buffer = "<?xml version=\"1.0\" encoding=\"" + declared + "\" ?><root>";
    MsgCenter* center = MsgCenter::instance();
    int written = 0;
    for (const auto& session : workspace.sessions()) {
        const std::lock_guard lock(session->lock());
        const std::string criteria = criteriaElement(session->criteria());
        if (asUtf8)
            appendAsUtf8(buffer, criteria, encodings.common());
        else
            buffer += criteria;
        for (const auto& report : session->reports()) {
            if (++written % kSaveProgressStep == 0) {
                if (center)
                    center->post(11, written, 0);
                // Not all reports written: the earlier file must stay.
                if (session->isCancelled())
                    return false;
            }
            if (asUtf8)
                appendAsUtf8(buffer, report->ToXml(), encodings.of(*report));
            else
                buffer += report->ToXml();
            if (buffer.size() > kWriteThreshold) {
                if (!file.write(buffer))
                    return false;
                buffer.clear();
            }
        }
        buffer += "</Query_Criteria>";
        if (!file.write(buffer))
            return false;
        buffer.clear();
    }
    // The declaration and root are still in the buffer when there was no session.
    buffer += "</root>";
    return file.write(buffer) && file.commit();
}

} // namespace

bool SaveDoseReportFile(const std::string& path, const SessionManager& workspace) {
    try {
        return saveFile(path, workspace);
    } catch (...) {
        return false;
    }
}

bool ReadDoseReportFile(const std::string& path, SessionManager& workspace, DoseReportReadResult* result,
                        unsigned threads) {
    try {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (MsgCenter* center = MsgCenter::instance())
            center->post(109, error ? 0 : static_cast<std::intptr_t>(size / 3000), 0);
        DoseReportXmlHandler handler(&workspace, threads);
        const bool ok = handler.Parse(path);
        if (result) {
            result->invalidFile = handler.invalidFile();
            result->mergeResult = handler.mergeResult();
        }
        return ok;
    } catch (...) {
        if (result)
            result->invalidFile = true;
        return false;
    }
}

bool ReadDoseReportBuffer(const char* data, std::size_t size, SessionManager& workspace,
                          DoseReportReadResult* result, unsigned threads) {
    try {
        DoseReportXmlHandler handler(&workspace, threads);
        const bool ok = handler.ParseBuffer(data, size, "(memory)");
        if (result) {
            result->invalidFile = handler.invalidFile();
            result->mergeResult = handler.mergeResult();
        }
        return ok;
    } catch (...) {
        if (result)
            result->invalidFile = true;
        return false;
    }
}

std::string ProbeReportType(const std::string& path) {
    try {
        DoseReportXmlHandler handler(nullptr);
        handler.Parse(path);
        return handler.reportType();
    } catch (...) {
        return {};
    }
}

std::string ProbeEncoding(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    char head[64];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const std::string_view text(head, got);
    const std::size_t keyword = text.find("encoding");
    if (keyword == std::string_view::npos)
        return {};
    const std::size_t open = text.find('"', keyword + 8);
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = text.find('"', open + 1);
    return std::string(
        text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

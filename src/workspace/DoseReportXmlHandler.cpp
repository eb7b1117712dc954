/*
 * Turns the XML of a dose-report file into sessions of reports and hands them to the workspace.
 * libxml2 pulls bytes through readCounted and calls StartElement and EndElement, which follow the
 * depth, collect criteria and values, and close a report at DoseInfo and a session at
 * Query_Criteria. With builder threads the values travel in chunks, and TakeBuilt brings the
 * reports back oldest first; otherwise they are built on the parsing thread. Without a workspace
 * the handler is a probe for the report type. After Abort() later parser events have no effect.
 */
#include "workspace/DoseReportXmlHandler.h"

#include "dose/AsciiText.h"
#include "dose/CalendarDate.h"
#include "dose/CharacterSet.h"
#include "dose/DoseXml.h"
#include "model/AcquisitionComment.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"
#include "model/ResultSet.h"
#include "model/Workspace.h"
#include "shell/CenterMessage.h"
#include "shell/Log.h"
#include "shell/MessagePump.h"
#include "shell/MsgCenter.h"
#include "workspace/AttributeNameIndex.h"
#include "workspace/DoseValueChunk.h"
#include "workspace/ReportBuilderPool.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No real value comes near kMaxDoseValueBytes; a longer one refuses the
// file. Without XML_PARSE_HUGE libxml2 itself stops at 10 MB, so a hostile
// value never gets far into memory before either limit refuses it.
// The window gets a progress message and a chance to cancel this often.
constexpr int kProgressStep = 23;
// Never XML_PARSE_NOENT, DTDLOAD or DTDATTR: nothing outside the file is read.
constexpr int kParseOptions = XML_PARSE_NONET;
constexpr std::size_t kReadBufferBytes = std::size_t{256} * 1024;
// Reports handed to a builder at a time, and batches under way at most: a
// few per builder keep them all busy.
constexpr std::size_t kBatchReports = 32;
// Counted in batches: 16 of 32 reports each let about 512 reports be under way, which bounds the
// memory they take.
constexpr std::size_t kBuildWindow = 16;
// The parsing thread is not included.
constexpr unsigned kMaxBuilderThreads = 4;

int readInput(void* context, char* buffer, int length) {
    auto* file = static_cast<std::FILE*>(context);
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(length), file);
    // fread returns 0 at the end of the file and on an error alike. Without this test a failing
    // disk would look like the end of the input. Bytes read before an error are still passed on,
    // and the next call reports it.
    if (got == 0 && std::ferror(file))
        return -1;
    return static_cast<int>(got);
}

int closeInput(void* context) {
    return std::fclose(static_cast<std::FILE*>(context)) == 0 ? 0 : -1;
}

// Points into the caller's buffer and copies nothing; done is the number of bytes already given to
// the parser and stays between 0 and size.
struct MemoryInput {
    const char* data;
    std::size_t size;
    std::size_t done;
};

int readMemory(void* context, char* buffer, int length) {
    auto* input = static_cast<MemoryInput*>(context);
    // Once everything is given out the count is 0, which the parser takes as the end of the input.
    const std::size_t count = std::min(input->size - input->done, static_cast<std::size_t>(length));
    if (count > 0)
        std::memcpy(buffer, input->data + input->done, count);
    input->done += count;
    return static_cast<int>(count);
}

// Frees the object that ParseBuffer allocated, so it must run once for each parse and nothing may
// use the input afterwards.
int closeMemory(void* context) {
    delete static_cast<MemoryInput*>(context);
    return 0;
}

void ignoreGenericError(void*, const char*, ...) {}

// Counts the attributes of every start tag in the bytes before libxml2 sees
// them: its check for repeated attributes takes time growing with the square
// of an element's attribute count.
class AttributeCounter {
public:
    // False once a tag holds more than kMaxElementAttributes.
    bool scan(const char* data, std::size_t size) {
        // The state lives in members because a tag or a quoted value may begin in one buffer and
        // end in the next.
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            switch (m_state) {
            case State::Text:
                if (c == '<')
                    m_state = State::TagStart;
                break;
            case State::TagStart:
                if (c == '/' || c == '!' || c == '?') {
                    m_state = State::Other;
                    break;
                }
                // The character after "<" already belongs to the tag, so it is handled by the Tag
                // case as well.
                m_state = State::Tag;
                m_count = 0;
                [[fallthrough]];
            case State::Tag:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = State::Quoted;
                } else if (c == '=') {
                    // An attribute is counted by its equals sign outside quotes: <a x="1=2" y="3">
                    // counts two, since the sign inside the first value is passed over in the
                    // Quoted state.
                    if (++m_count > kMaxElementAttributes)
                        return false;
                } else if (c == '>') {
                    m_state = State::Text;
                }
                break;
            case State::Quoted:
                // Only the quote that opened the value closes it, so the other kind may stand
                // inside.
                if (c == m_quote)
                    m_state = State::Tag;
                break;
            case State::Other:
                if (c == '>')
                    m_state = State::Text;
                break;
            }
        }
        return true;
    }

private:
    enum class State { Text, TagStart, Tag, Quoted, Other } m_state = State::Text;
    char m_quote = 0;
    int m_count = 0;
};

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// libxml2 gives a null pointer for a missing prefix, which becomes an empty text here.
std::string_view asText(const unsigned char* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

// "Query_Date_From" may carry a time after the date; only the date counts.
OptionalDate parseDateOnly(std::string_view text) {
    text = trim(text);
    // "2024-01-31T10:15" is cut to "2024-01-31". With neither a space nor a "T" the position is
    // npos, and substr keeps the whole text.
    const std::size_t end = text.find_first_of(" T");
    return CalendarDate::parse(text.substr(0, end));
}

// The weight and age bounds, written only when set.
std::optional<QueryCriteria::Limit> limitOfAttribute(std::string_view name) {
    using Limit = QueryCriteria::Limit;
    const std::pair<std::string_view, Limit> kLimits[] = {{"Query_Weight_From", Limit::WeightFrom},
                                                          {"Query_Weight_To", Limit::WeightTo},
                                                          {"Query_Age_From", Limit::AgeFrom},
                                                          {"Query_Age_To", Limit::AgeTo}};
    for (const auto& [attribute, limit] : kLimits)
        if (name == attribute)
            return limit;
    return std::nullopt;
}

// Adds to the list and does not replace it; a text that SplitList turns down leaves the list as it
// was.
void appendPieces(std::string_view text, std::vector<std::string>& list) {
    std::vector<std::string> pieces;
    if (SplitList(text, pieces))
        list.insert(list.end(), pieces.begin(), pieces.end());
}

} // namespace

// libxml2's callbacks: they pass the events on and keep C++ exceptions out
// of the parser's C frames.
struct DoseReportSaxEvents {
    // The context is the handler on both ways in: as the parser's user data and as the context
    // given to xmlSetStructuredErrorFunc.
    static DoseReportXmlHandler* handler(void* context) {
        return static_cast<DoseReportXmlHandler*>(context);
    }

    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*,
                             int, const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
        DoseReportXmlHandler* self = handler(context);
        try {
            // The prefix is put back in front, so that an element such as p:DoseInfo is not taken
            // for DoseInfo.
            if (prefix) {
                const std::string name = std::string(asText(prefix)) + ":" + std::string(asText(localName));
                self->StartElement(name.c_str(), attributeCount, attributes);
            } else {
                self->StartElement(reinterpret_cast<const char*>(localName), attributeCount, attributes);
            }
        } catch (...) {
            self->Fail("out of memory");
        }
    }

    static void endElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*) {
        DoseReportXmlHandler* self = handler(context);
        try {
            if (prefix)
                self->EndElement(
                    (std::string(asText(prefix)) + ":" + std::string(asText(localName))).c_str());
            else
                self->EndElement(reinterpret_cast<const char*>(localName));
        } catch (...) {
            self->Fail("out of memory");
        }
    }

    // The input as the parser reads it, looked at by the attribute counter first.
    struct CountedInput {
        // Wraps the real read and close functions. ParseInput keeps it on its stack for as long as
        // the parser exists.
        int (*read)(void*, char*, int);
        int (*close)(void*);
        void* input;
        DoseReportXmlHandler* handler;
        AttributeCounter counter;
    };
    static int readCounted(void* context, char* buffer, int length) {
        auto* input = static_cast<CountedInput*>(context);
        const int got = input->read(input->input, buffer, length);
        // Looks at the bytes before they are returned, so the parser does not get the buffer in
        // which the limit is passed.
        if (got > 0 && !input->counter.scan(buffer, static_cast<std::size_t>(got))) {
            DoseReportXmlHandler* self = input->handler;
            self->m_invalidFile = true;
            // ParserError keeps the first message it is given; clearing it lets this reason
            // replace that of an earlier, recoverable error.
            self->m_errorMessage.clear();
            self->ParserError(
                self->m_parser ? xmlSAX2GetLineNumber(self->m_parser) : 0,
                ("an element with more than " + std::to_string(kMaxElementAttributes) + " attributes")
                    .c_str());
            return -1;
        }
        return got;
    }
    static int closeCounted(void* context) {
        auto* input = static_cast<CountedInput*>(context);
        return input->close(input->input);
    }

    static void error(void* context, xmlErrorPtr error) {
        // Warnings are passed over; they neither mark the file as invalid nor take the place of
        // the first error.
        if (!error || error->level < XML_ERR_ERROR)
            return;
        handler(context)->ParserError(error->line, error->message);
    }
};

DoseReportXmlHandler::DoseReportXmlHandler(Workspace* workspace, SrType type, unsigned builderThreads)
    : m_workspace(workspace), m_builderThreads(builderThreads), m_type(type) {
    if (m_builderThreads == 0) {
        // The parser keeps this thread; building a report costs about as
        // much as parsing it, so a few builders are enough.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // The result counts the parsing thread too: 8 cores give min(4, 7) + 1 = 5, 2 cores give
        // 2, and a single core gives 1, which means no builders. An unknown core count, reported
        // as 0, is treated as one core.
        m_builderThreads = std::min(kMaxBuilderThreads, cores - 1) + 1;
    }
}

DoseReportXmlHandler::~DoseReportXmlHandler() = default;

// Brings the handler back to its starting state, so that one handler can parse several inputs one
// after the other. The type, the workspace and the thread count stay.
void DoseReportXmlHandler::Reset() {
    m_builders.reset();
    m_chunk.reset();
    m_batch.clear();
    m_session.reset();
    m_report.reset();
    m_criteria.reset();
    m_invalidFile = false;
    m_lastMerge = {};
    m_reportsOffered = 0;
    m_sessionsOffered = 0;
    m_aborted = false;
    m_depth = 0;
    m_errorLine = 0;
    m_errorMessage.clear();
    m_reportType.clear();
    m_names = &AttributeNameIndex::Of(m_type);
    // The keys are name pointers from the dictionary of an earlier parser. That parser is freed,
    // and its addresses may come back for other names.
    m_namesSeen.clear();
    m_encoding = "UTF-8";
    m_width = Width::Utf8;
    m_characterSet = nullptr;
}

bool DoseReportXmlHandler::Parse(const std::string& path) {
    Reset();
    // A named pipe or a device would block or never end: only regular files
    // are read (without O_NONBLOCK, opening a pipe waits for a writer).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    // Asks about the open descriptor and not the path, so the file checked is the one that is
    // read.
    if (descriptor >= 0 && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(descriptor);
        m_invalidFile = true;
        writeLog(1, "Unable to open dose report file %s: not a regular file\n", path.c_str());
        return false;
    }
    std::FILE* file = descriptor >= 0 ? ::fdopen(descriptor, "rb") : nullptr;
    // After a successful fdopen the stream owns the descriptor and closes it; only when fdopen
    // failed is it still to be closed here.
    if (!file) {
        if (descriptor >= 0)
            ::close(descriptor);
        m_invalidFile = true;
        writeLog(1, "Unable to open dose report file %s\n", path.c_str());
        return false;
    }
    // Reads block again, as a regular file's always do.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // Has to come before the first read from the stream.
    std::setvbuf(file, nullptr, _IOFBF, kReadBufferBytes);
    return ParseInput(&readInput, &closeInput, file, path);
}

bool DoseReportXmlHandler::ParseBuffer(const char* data, std::size_t size, const std::string& name) {
    Reset();
    // Owned by the parse from here on and deleted by closeMemory, when the parser closes its
    // input.
    auto* input = new MemoryInput{data, size, 0};
    return ParseInput(&readMemory, &closeMemory, input, name);
}

// Sets up the parser, runs it to the end or to an abort, and judges the outcome. All element
// callbacks run inside xmlParseDocument on the calling thread. The result is true when the
// document was read to its end and is well-formed; a recoverable error still sets m_invalidFile,
// so the result alone does not tell a valid file.
bool DoseReportXmlHandler::ParseInput(int (*read)(void*, char*, int), int (*close)(void*), void* input,
                                      const std::string& path) {
    xmlInitParser();
    xmlSAXHandler sax;
    // Callbacks left null are not called: text between the tags and comments go by unseen, and no
    // element tree is built up in memory.
    std::memset(&sax, 0, sizeof sax);
    // libxml2 calls the namespace-aware callbacks set below only when this mark is present.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &DoseReportSaxEvents::startElement;
    sax.endElementNs = &DoseReportSaxEvents::endElement;
    sax.serror = &DoseReportSaxEvents::error;
    // No getEntity, resolveEntity or externalSubset: entities declared in a
    // DTD stay unknown and nothing is ever fetched.

    // Closes the input itself when it fails.
    DoseReportSaxEvents::CountedInput counted{read, close, input, this, {}};
    // The parser keeps a pointer to counted, a local variable, so it has to be freed before this
    // function returns.
    xmlParserCtxtPtr parser =
        xmlCreateIOParserCtxt(&sax, this, &DoseReportSaxEvents::readCounted,
                              &DoseReportSaxEvents::closeCounted, &counted, XML_CHAR_ENCODING_NONE);
    if (!parser) {
        m_invalidFile = true;
        writeLog(1, "Unable to parse dose report file %s: no parser\n", path.c_str());
        return false;
    }
    xmlCtxtUseOptions(parser, kParseOptions);
    // From here on Abort() can stop the parser, and errors can be given a line number.
    m_parser = parser;

    // Input and encoder failures are raised without the parser's context;
    // they must reach us, not stderr.
    const xmlStructuredErrorFunc oldStructured = xmlStructuredError;
    void* const oldStructuredContext = xmlStructuredErrorContext;
    const xmlGenericErrorFunc oldGeneric = xmlGenericError;
    void* const oldGenericContext = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(this, &DoseReportSaxEvents::error);
    xmlSetGenericErrorFunc(nullptr, &ignoreGenericError);

    xmlParseDocument(parser);
    const bool wellFormed = parser->wellFormed != 0;
    // Batches still under way are taken in only after a complete parse; otherwise the reset that
    // follows drops them.
    if (!m_aborted && wellFormed)
        DrainBuilders();
    m_builders.reset();

    // These settings outlast the call, and without this they would go on pointing at a handler
    // that may be gone.
    xmlSetStructuredErrorFunc(oldStructuredContext, oldStructured);
    xmlSetGenericErrorFunc(oldGenericContext, oldGeneric);
    // Freeing the parser context does not free a document attached to it.
    if (parser->myDoc)
        xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    m_parser = nullptr;

    // A cancel is no fault of the file, even after a recoverable error.
    if (!m_aborted && (!wellFormed || !m_errorMessage.empty()))
        m_invalidFile = true;
    // A probe writes nothing to the log about a file it cannot make sense of.
    if (m_invalidFile && m_workspace)
        writeLog(1, "Invalid dose report file %s, line %d: %s\n", path.c_str(), m_errorLine,
                 m_errorMessage.empty() ? "not well-formed" : m_errorMessage.c_str());
    const bool finished = !m_aborted && wellFormed;
    if (finished && m_workspace)
        if (MsgCenter* center = MsgCenter::instance())
            center->post(event::ProgressEnd{});
    if (!finished)
        m_depth = 0;
    // What is left here was not handed over: the session in which an abort or an error struck is
    // dropped, while earlier ones stay in the workspace.
    m_session.reset();
    m_report.reset();
    return finished;
}

void DoseReportXmlHandler::StartElement(const char* name, int attributeCount,
                                        const unsigned char** attributes) {
    // The parser may still deliver events while it is stopping; they must change nothing.
    if (m_aborted)
        return;
    // Before any value is used: the abort ends the attributes' lifetime.
    for (int i = 0; i < attributeCount; ++i)
        if (static_cast<std::size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]) > kMaxDoseValueBytes) {
            Fail(kDoseValueTooLong);
            return;
        }
    // The root is at depth 1 and Query_Criteria at 2; the elements of the reports lie deeper.
    ++m_depth;
    if (m_depth == 1) {
        TakeDeclaredEncoding();
        // The builders need the character set, which is known only now that the XML declaration
        // has been read. The parsing thread is part of m_builderThreads, so the pool gets one
        // fewer. m_chunk exists from here on whenever m_builders does, as StoreDoseValue relies
        // on.
        if (m_workspace && m_builderThreads > 1) {
            try {
                m_builders =
                    std::make_unique<ReportBuilderPool>(m_builderThreads - 1, m_characterSet, m_type);
                m_chunk = std::make_unique<DoseValueChunk>();
            } catch (...) {
                m_builders.reset(); // no threads to be had: everything on this one
            }
        }
        return;
    }
    const bool criteriaElement = std::strcmp(name, "Query_Criteria") == 0;
    if (m_depth == 2 && !criteriaElement) {
        if (m_workspace) {
            // Set here because ParseInput does not mark an aborted parse as invalid by itself.
            m_invalidFile = true;
            ParserError(xmlSAX2GetLineNumber(m_parser),
                        ("element " + std::string(name) + " where Query_Criteria belongs").c_str());
        }
        Abort();
        return;
    }
    if (!m_workspace) {
        StartProbeElement(attributeCount, attributes);
        return;
    }
    if (criteriaElement) {
        // The reports before belong to the session before.
        DrainBuilders();
        // Draining can end the parse, by a cancel or a failed build.
        if (m_aborted)
            return;
        // Made at the opening tag already, so that a session without a single report is handed
        // over with its criteria too. If the memory is missing, EnsureSession tries again at the
        // first report.
        if (!m_session)
            m_session.reset(new (std::nothrow) ResultSet(m_type));
        for (int i = 0; i < attributeCount; ++i) {
            const unsigned char** attribute = attributes + std::ptrdiff_t{5} * i;
            // Attributes with a prefix are not criteria and are passed over.
            if (!attribute[1])
                ApplyCriterion(asText(attribute[0]), ToDeclaredEncoding(attribute[3], attribute[4]));
        }
        return;
    }
    ApplyDoseValues(name, attributeCount, attributes);
}

// Runs for every element below the root until one carries the report type, and then stops the
// parser, so that the rest of the file is not read.
void DoseReportXmlHandler::StartProbeElement(int attributeCount, const unsigned char** attributes) {
    for (int i = 0; i < attributeCount; ++i) {
        const unsigned char** attribute = attributes + std::ptrdiff_t{5} * i;
        if (!attribute[1] && asText(attribute[0]) == "Procedure_reported") {
            m_reportType = ToDeclaredEncoding(attribute[3], attribute[4]);
            Abort(); // the attribute views are gone after this
            return;
        }
    }
}

// Closes what the start tags opened. At DoseInfo the collected values become a report or a chunk
// for the builders; at the end of a session the outstanding reports are brought in first and the
// session is handed over after that.
void DoseReportXmlHandler::EndElement(const char* name) {
    if (m_aborted)
        return;
    --m_depth;
    if (!m_workspace)
        return;
    if (std::strcmp(name, "DoseInfo") == 0) {
        if (m_builders)
            SubmitChunk();
        else
            FinishReport();
    } else if (std::strcmp(name, "Query_Criteria") == 0 || std::strcmp(name, "root") == 0) {
        // Reports may still be with the builders and have to reach their session before it is
        // given away. At "root" there is usually no session left, and HandOverSession then does
        // nothing.
        DrainBuilders();
        if (!m_aborted)
            HandOverSession();
    }
}

// Keeps the first error, since later ones are often mere consequences of it. A missing message
// gets a general text, because an empty one would mean that there was no error.
void DoseReportXmlHandler::ParserError(int line, const char* message) {
    if (!m_errorMessage.empty())
        return;
    m_errorLine = line;
    m_errorMessage = message ? message : "parser error";
    // libxml2 ends its messages with a line break, which would split the log line.
    while (!m_errorMessage.empty() && isAsciiSpace(m_errorMessage.back()))
        m_errorMessage.pop_back();
}

// Called from catch blocks beneath the parser's C frames, so nothing may be thrown from here. The
// flag and the abort come first because they need no memory; copying the reason may fail, and then
// only the text is lost.
void DoseReportXmlHandler::Fail(const char* reason) noexcept {
    m_invalidFile = true;
    Abort();
    try {
        ParserError(m_parser ? xmlSAX2GetLineNumber(m_parser) : 0, reason);
    } catch (...) {
    }
}

void DoseReportXmlHandler::ApplyCriterion(std::string_view name, std::string_view value) {
    // An empty value leaves the criterion as it was.
    if (name.empty() || value.empty())
        return;
    if (name == "Query_Dicom_Node") {
        if (value.size() < 16)
            m_criteria.setDicomNode(value);
    } else if (name == "Query_Date_From" || name == "Query_Date_To") {
        // A date that cannot be parsed leaves its limit unset and does not refuse the file.
        if (const OptionalDate date = parseDateOnly(value)) {
            if (name == "Query_Date_From")
                m_criteria.setStudyDateFrom(date);
            else
                m_criteria.setStudyDateTo(date);
        }
    } else if (name == "Velora_Date_To_Filled_In") {
        // Follows Query_Date_To, which the writer always gives.
        if (value == "Y" && m_criteria.studyDateTo())
            m_criteria.fillInStudyDateTo(m_criteria.studyDateTo());
    } else if (name == "Query_Patient_Sex") {
        m_criteria.setGender(value);
    } else if (name == "Query_Patient_ID") {
        m_criteria.setPatientId(value);
    } else if (name == "Query_Patient_Birth_From") {
        if (value.size() > 1)
            m_criteria.setBirthDateFrom(value);
    } else if (name == "Query_Patient_Birth_To") {
        if (value.size() > 1)
            m_criteria.setBirthDateTo(value);
    } else if (name == "Query_System_Name") {
        appendPieces(value, m_criteria.systemNames());
    } else if (name == "Query_Body_Part") {
        appendPieces(value, m_criteria.bodyParts());
    } else if (name == "Query_Include_Topo") {
        // Only "N" changes anything; any other value leaves the setting that the reset criteria
        // have.
        if (value == "N")
            m_criteria.setIncludeTopogram(false);
    } else if (name == "Query_Serial_Number") {
        m_criteria.setSerialNumber(value);
    } else if (name == "Query_Study_Desc") {
        m_criteria.setStudyDescription(value);
    } else if (name == "Query_Perform_Phy") {
        m_criteria.setPerformingPhysician(value);
    } else if (const std::optional<QueryCriteria::Limit> limit = limitOfAttribute(name)) {
        m_criteria.setLimitText(*limit, value);
    }
}

// Resolves the attributes to dictionary entries and stores their values in file order, with one
// exception. If an entry was also in the previous element of the same kind, the first such
// attribute is stored ahead of the others. After an element with A and B, the attributes C, A, B
// are stored as A, C, B.
void DoseReportXmlHandler::ApplyDoseValues(const char* element, int attributeCount,
                                           const unsigned char** attributes) {
    std::vector<uint32_t>* previousKeys = nullptr;
    if (std::strcmp(element, "CT_Acquisition") == 0) {
        previousKeys = &m_rowKeys;
        // The source parameters belong to one acquisition, so a new acquisition starts their
        // comparison afresh.
        m_partKeys.clear();
    } else if (std::strcmp(element, "CT_Xray_Source_Parameters") == 0) {
        previousKeys = &m_partKeys;
    } else if (std::strcmp(element, "CT_Accumulated_Dose_Data") == 0) {
        previousKeys = &m_accumulatedKeys;
    } else if (std::strcmp(element, "DoseInfo") == 0) {
        // A new report has no previous elements; keys left from the last one would change the
        // order of its first values.
        m_rowKeys.clear();
        m_partKeys.clear();
        m_accumulatedKeys.clear();
    }

    // Each attribute is (local name, prefix, URI, value, end of value).
    m_resolved.clear();
    // m_resolved gets one entry for each attribute, null for an unknown name, so that its indexes
    // match those of the attribute array.
    for (int i = 0; i < attributeCount; ++i) {
        const unsigned char** attribute = attributes + std::ptrdiff_t{5} * i;
        // The lookup table below goes by the local name alone, so names with a prefix are resolved
        // each time.
        if (attribute[1]) {
            m_resolved.push_back(
                ResolveDoseName(std::string(asText(attribute[1])) + ":" + std::string(asText(attribute[0]))));
            continue;
        }
        // The mark stands in the list like an entry but is not one of the dictionary. It occurs
        // only where previousKeys is null, so the comparisons below do not ask it for a key.
        if (previousKeys == nullptr && std::strcmp(element, "DoseInfo") == 0 &&
            asText(attribute[0]) == kXmlRowsRemovedAsRepeats) {
            m_resolved.push_back(DoseValueChunk::RowsRemovedMark());
            continue;
        }
        // Within one parse libxml2 hands out the same pointer for the same name, so the pointer
        // serves as the key and each name is resolved once. Unknown names are remembered too, as
        // null.
        auto [seen, added] = m_namesSeen.try_emplace(attribute[0], nullptr);
        if (added)
            seen->second = ResolveDoseName(asText(attribute[0]));
        m_resolved.push_back(seen->second);
    }

    // Stays -1 without a match. Neither -1 nor 0 calls for a change of order, hence the tests for
    // values above 0 below.
    int first = -1;
    if (previousKeys)
        for (int i = 0; i < attributeCount && first < 0; ++i)
            if (m_resolved[i] && std::find(previousKeys->begin(), previousKeys->end(),
                                           m_resolved[i]->GetKey().packed()) != previousKeys->end())
                first = i;
    if (first > 0)
        StoreDoseValue(m_resolved[first], attributes[5 * first + 3], attributes[5 * first + 4]);
    for (int i = 0; i < attributeCount; ++i)
        if (first <= 0 || i != first)
            StoreDoseValue(m_resolved[i], attributes[5 * i + 3], attributes[5 * i + 4]);

    // Notes the entries of this element for the next one of its kind. Unknown names and empty
    // values, whose begin and end are the same pointer, are left out.
    if (previousKeys) {
        previousKeys->clear();
        for (int i = 0; i < attributeCount; ++i)
            if (m_resolved[i] && attributes[5 * i + 3] != attributes[5 * i + 4])
                previousKeys->push_back(m_resolved[i]->GetKey().packed());
    }
}

// Attribute names cannot hold spaces, so the file has underscores there: "Mean_X-ray_Tube_Current"
// becomes "Mean X-ray Tube Current" and is then looked up as "X-ray Tube Current". Gives null for
// a name the type's dictionary lacks.
const DoseAttribute* DoseReportXmlHandler::ResolveDoseName(std::string_view name) {
    m_name.assign(name);
    for (char& c : m_name)
        if (c == '_')
            c = ' ';
    std::string_view label = m_name;
    // Files written before the label changed.
    if (label == "Mean X-ray Tube Current")
        label = "X-ray Tube Current";
    return m_names->Find(label);
}

void DoseReportXmlHandler::StoreDoseValue(const DoseAttribute* attribute, const unsigned char* value,
                                          const unsigned char* valueEnd) {
    if (!attribute)
        return;
    // With builders the value is only noted down in the chunk; no report is touched on this
    // thread.
    if (m_builders) {
        m_chunk->Add(attribute, ToDeclaredEncoding(value, valueEnd));
        return;
    }
    // A report comes into being with its first known value, so elements with nothing but unknown
    // names create none.
    if (!m_report) {
        m_report = CreateDoseReport(m_type);
        if (!m_report)
            return;
        // The texts are now in the file's encoding, whatever the SR had.
        if (m_characterSet)
            m_report->SetCharacterSet(m_characterSet);
    }
    // Recognised by its address. It carries no value to store and sets a flag on the report
    // instead.
    if (attribute == DoseValueChunk::RowsRemovedMark())
        m_report->MarkRowsRemovedAsRepeats();
    else
        m_report->StoreValue(attribute, ToDeclaredEncoding(value, valueEnd));
}

void DoseReportXmlHandler::FinishReport() {
    // An empty report is kept and not dropped: the values of the next DoseInfo then go into it.
    // TakeBuilt has to reproduce this for the builders.
    if (!m_report || m_report->IsEmpty() || !EnsureSession())
        return;
    m_report->FinishDocument();
    OfferReport(std::move(m_report));
}

bool DoseReportXmlHandler::EnsureSession() {
    if (m_session)
        return true;
    m_session.reset(new (std::nothrow) ResultSet(m_type));
    if (!m_session) {
        writeLog(1, "new CSessionWrapper return NULL\n");
        return false;
    }
    // Set provisionally; HandOverSession sets the criteria again when the session is complete.
    m_session->setCriteria(m_criteria);
    return true;
}

// Adds a finished report to the session and, at every 23rd one, lets the window work, posts the
// progress and looks for a cancel. Both the threaded and the unthreaded way end here, on the
// parsing thread.
void DoseReportXmlHandler::OfferReport(std::unique_ptr<DoseReport> report) {
    if (!EnsureSession())
        return;
    m_session->addReport(std::move(report));
    const int count = m_session->reportCount();
    if (count == 0 || count % kProgressStep != 0)
        return;
    pumpMessages();
    MsgCenter* center = MsgCenter::instance();
    // A missing message center or a post that is not accepted ends the read just as a cancel does.
    if (!center || !center->post(event::Progress{count}) || m_workspace->isCancelled())
        Abort();
}

void DoseReportXmlHandler::SubmitChunk() {
    // No values: the pending report, if any, stays as it is.
    if (m_chunk->IsEmpty())
        return;
    // Moving the chunk away leaves m_chunk null, so it is replaced at once, if possible by one
    // that has been used before.
    m_batch.push_back(std::move(m_chunk));
    if (!m_spareChunks.empty()) {
        m_chunk = std::move(m_spareChunks.back());
        m_spareChunks.pop_back();
    } else {
        m_chunk = std::make_unique<DoseValueChunk>();
    }
    if (m_batch.size() < kBatchReports)
        return;
    SubmitBatch();
    // Takes in what is ready without waiting. After that the parser waits only while the window is
    // full, so it cannot run far ahead of the builders.
    TakeBuilt(false);
    while (!m_aborted && m_builders->InFlight() >= kBuildWindow)
        TakeBuilt(true);
}

// Also sends a batch that is not full, which DrainBuilders needs for the last reports of a
// session.
void DoseReportXmlHandler::SubmitBatch() {
    if (m_batch.empty())
        return;
    ReportBuilderPool::Batch batch(m_batch.size());
    for (std::size_t i = 0; i < m_batch.size(); ++i)
        batch[i].chunk = std::move(m_batch[i]);
    m_batch.clear();
    m_builders->Submit(std::move(batch));
}

// Takes built batches back in the order they were submitted, so reports reach the session in file
// order. With wait it takes one batch and returns; without it, it goes on until no finished batch
// is ready. An abort in the middle leaves the rest of the batch unused.
void DoseReportXmlHandler::TakeBuilt(bool wait) {
    ReportBuilderPool::Batch batch;
    while (!m_aborted && m_builders->TakeOldest(wait, batch)) {
        for (ReportBuilderPool::Built& built : batch) {
            if (m_aborted)
                return;
            if (built.failed) {
                Fail("out of memory");
                return;
            }
            if (m_report) {
                // The builder could not know that the report before was
                // still empty: these values belong to that one.
                built.report.reset();
                // The chunk comes back together with its report for this case: its values are
                // stored once more, now into the pending report.
                built.chunk->StoreInto(m_report, m_characterSet, m_type);
                FinishReport();
            } else if (built.report && !built.finished) {
                // A report the builder left unfinished becomes the pending one, and the next
                // chunk's values go into it.
                m_report = std::move(built.report);
            } else if (built.report) {
                OfferReport(std::move(built.report));
            }
            // Emptied before it goes to the spare chunks, since SubmitChunk puts it to use again
            // without clearing it.
            built.chunk->Clear();
            m_spareChunks.push_back(std::move(built.chunk));
        }
        if (wait)
            return;
    }
}

// Returns when no report is with the builders any more or the parse was aborted. The batch still
// being filled is submitted first, or its reports would miss their session.
void DoseReportXmlHandler::DrainBuilders() {
    if (!m_builders)
        return;
    SubmitBatch();
    while (!m_aborted && m_builders->InFlight() > 0)
        TakeBuilt(true);
}

void DoseReportXmlHandler::HandOverSession() {
    if (!m_session)
        return;
    m_session->setCriteria(m_criteria);
    // Read now, because the session is moved into the workspace below.
    const int offered = m_session->reportCount();
    m_reportsOffered += offered;
    ++m_sessionsOffered;
    // The query worker adds its sessions under the same lock.
    std::unique_lock listLock(m_workspace->lock());
    // Counted under the same lock as the insertion, so a change in the number of rows comes from
    // this session alone.
    const int rowsBefore = m_workspace->rowCount();
    const int duplicates = m_workspace->addSession(std::move(m_session));
    m_session.reset();
    if (m_workspace->rowCount() != rowsBefore)
        m_workspace->setModified();
    // With 10 reports offered and 3 duplicates this is {7, 3}; the first number does not fall
    // below 0.
    m_lastMerge = {offered > duplicates ? offered - duplicates : 0, duplicates};
    // The next session must not inherit criteria that its own tag leaves out.
    m_criteria.reset();
}

// The flag is set first, so that callbacks still arriving do nothing. Stopping the parser may
// release its input, so attribute pointers must not be used after this call.
void DoseReportXmlHandler::Abort() {
    m_aborted = true;
    if (m_parser)
        xmlStopParser(m_parser);
}

// Called at the root's start tag, when the XML declaration has been read. It fixes the encoding in
// which all texts of this file are held, and the character set that labels them.
void DoseReportXmlHandler::TakeDeclaredEncoding() {
    // libxml2 keeps a declared UTF-8 in the context and any other declared
    // encoding with the input it switched.
    const xmlChar* declared = m_parser && m_parser->input ? m_parser->input->encoding : nullptr;
    if (!declared && m_parser)
        declared = m_parser->encoding;
    m_encoding = declared ? reinterpret_cast<const char*>(declared) : "UTF-8";
    // Texts of 16- and 32-bit encodings cannot be held as 8-bit texts.
    if (startsWithIgnoringCase(m_encoding, "UTF-16") || startsWithIgnoringCase(m_encoding, "UTF16") ||
        startsWithIgnoringCase(m_encoding, "UTF-32") || startsWithIgnoringCase(m_encoding, "UTF32") ||
        startsWithIgnoringCase(m_encoding, "UCS"))
        m_encoding = "UTF-8";
    if (IsUtf8Encoding(m_encoding))
        m_width = Width::Utf8;
    else if (equalsIgnoringAsciiCase(m_encoding, "EUC-JP"))
        m_width = Width::EucJp;
    else if (equalsIgnoringAsciiCase(m_encoding, "GB2312") || equalsIgnoringAsciiCase(m_encoding, "EUC-KR") ||
             equalsIgnoringAsciiCase(m_encoding, "Big5"))
        m_width = Width::DoubleByte;
    else
        m_width = Width::SingleByte;
    // May be null; the reports then keep the character set they were created with.
    m_characterSet = CharacterSetOfEncoding(m_encoding);
    // The writer reads ISO_IR 13 as JIS X 0201; EUC-JP texts are labelled
    // with the set whose texts it holds as EUC-JP.
    if (m_width == Width::EucJp)
        m_characterSet = "ISO 2022 IR 87";
}

// Gives a value as text in the file's encoding. The view points at the parser's own bytes, at
// m_decoded or at m_converted, so it has to be used or copied before the next call and before an
// abort.
std::string_view DoseReportXmlHandler::ToDeclaredEncoding(const unsigned char* begin,
                                                          const unsigned char* end) {
    std::string_view utf8(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    // Without entity substitution libxml2 hands every "&" of a value as
    // "&#38;", and no other "&" remains in it.
    if (utf8.find('&') != std::string_view::npos) {
        m_decoded.clear();
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            // Copies the "&" and then skips the four characters "#38;" after it, so "A&#38;B"
            // becomes "A&B".
            m_decoded += utf8[i];
            if (utf8.compare(i, 5, "&#38;") == 0)
                i += 4;
        }
        utf8 = m_decoded;
    }
    // Text beyond ASCII is converted exactly if possible, otherwise with iconv's nearest
    // substitutes. If that fails too, the UTF-8 bytes are kept, so the value is not lost.
    std::string_view text = utf8;
    // Every encoding of the table holds ASCII as ASCII.
    if (m_width != Width::Utf8 &&
        std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // A character reference may name what the encoding cannot hold.
        if (!ConvertText(utf8, "UTF-8", m_encoding.c_str(), m_converted) &&
            !ConvertText(utf8, "UTF-8", (m_encoding + "//TRANSLIT").c_str(), m_converted))
            m_converted.assign(utf8);
        text = m_converted;
    }
    return text;
}

// One parse of a dose-report file with libxml2's SAX2 parser: criteria are
// gathered per Query_Criteria element, reports rebuilt value by value through
// StoreValue, and every finished session handed to the workspace. Without a
// workspace it only looks for the first Procedure_reported value.
#pragma once

#include "dose/SrType.h"

#include "dose/QueryCriteria.h"
#include "workspace/DoseReportFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The longest attribute value the reader takes, measured as libxml2 hands
// it (UTF-8, each "&" as "&#38;"), and its reason for refusing a longer one.
inline constexpr std::size_t kMaxDoseValueBytes = std::size_t{1024} * 1024;
inline constexpr const char* kDoseValueTooLong = "an attribute value longer than 1 MB";
// Attributes an element may carry; every dictionary has far fewer entries.
inline constexpr int kMaxElementAttributes = 4096;

class AttributeNameIndex;
struct DoseAttribute;
class ResultSet;
class DoseValueChunk;
class DoseReport;
class ReportBuilderPool;
class Workspace;
struct _xmlParserCtxt; // NOLINT(bugprone-reserved-identifier): libxml2's name

class DoseReportXmlHandler {
public:
    // [in] workspace: receives the sessions; not owned; nullptr for the probe.
    // type: of the sessions and reports made, and of the names the file's values are found by.
    // builderThreads: threads that build reports while the parser goes on
    // (0: a few, as the machine has cores; 1: none, all on this thread).
    DoseReportXmlHandler(Workspace* workspace, SrType type, unsigned builderThreads = 0);
    ~DoseReportXmlHandler();
    DoseReportXmlHandler(const DoseReportXmlHandler&) = delete;
    DoseReportXmlHandler& operator=(const DoseReportXmlHandler&) = delete;

    // True when the parse ran to the end of a well-formed file; false when it
    // was aborted (structure, cancel) or the file is unreadable or malformed.
    bool Parse(const std::string& path);
    // The same for a file's bytes in memory; name stands for the path in log lines.
    bool ParseBuffer(const char* data, std::size_t size, const std::string& name);

    bool invalidFile() const { return m_invalidFile; }
    // Added reports in bits 16 to 31, reports not added in bits 0 to 15, for
    // the last session handed to the workspace.
    MergeCounts lastMerge() const { return m_lastMerge; }
    // The reports of every session handed over, duplicates included.
    int reportsOffered() const { return m_reportsOffered; }
    int sessionsOffered() const { return m_sessionsOffered; }
    // The probe's finding; empty when there was none.
    const std::string& reportType() const { return m_reportType; }

private:
    friend struct DoseReportSaxEvents;

    void Reset();
    // Parses what read gives; close ends the input, also when the parser cannot start.
    bool ParseInput(int (*read)(void*, char*, int), int (*close)(void*), void* input,
                    const std::string& path);
    void StartElement(const char* name, int attributeCount, const unsigned char** attributes);
    void EndElement(const char* name);
    void ParserError(int line, const char* message);
    // Aborts with invalidFile set, for a failure inside our own handling.
    void Fail(const char* reason) noexcept;

    void StartProbeElement(int attributeCount, const unsigned char** attributes);
    void ApplyCriterion(std::string_view name, std::string_view value);
    void ApplyDoseValues(const char* element, int attributeCount, const unsigned char** attributes);
    // The dose-value rule's lookup: underscores become blanks, the old tube
    // current label is mapped; nullptr for a name outside the dictionary.
    const DoseAttribute* ResolveDoseName(std::string_view name);
    void StoreDoseValue(const DoseAttribute* attribute, const unsigned char* value,
                        const unsigned char* valueEnd);
    // The DoseInfo end on this thread: the pending report, when not empty,
    // is finished and offered.
    void FinishReport();
    void OfferReport(std::unique_ptr<DoseReport> report);
    bool EnsureSession();
    // Hands the chunk of this DoseInfo to the builders, then takes what they
    // have built; waits when too many are under way.
    void SubmitChunk();
    void SubmitBatch();
    void TakeBuilt(bool wait);
    // Takes every report under way, in order: a session event comes next.
    void DrainBuilders();
    void HandOverSession();
    void Abort();
    // The parser's UTF-8 as text of the declared encoding, whole (StartElement
    // refuses values over 1 MB); the view lives until the next call or the end
    // of the callback.
    std::string_view ToDeclaredEncoding(const unsigned char* begin, const unsigned char* end);
    void TakeDeclaredEncoding();

    Workspace* m_workspace;
    unsigned m_builderThreads;
    std::unique_ptr<ReportBuilderPool> m_builders;        // during Parse, when building elsewhere
    std::unique_ptr<DoseValueChunk> m_chunk;              // the values since the last DoseInfo end
    std::vector<std::unique_ptr<DoseValueChunk>> m_batch; // chunks not handed to the builders yet
    std::vector<std::unique_ptr<DoseValueChunk>> m_spareChunks;
    _xmlParserCtxt* m_parser = nullptr; // owned by Parse while it runs
    const SrType m_type;
    const AttributeNameIndex* m_names = nullptr;

    int m_depth = 0;
    QueryCriteria m_criteria;
    std::unique_ptr<ResultSet> m_session;
    std::unique_ptr<DoseReport> m_report;
    bool m_invalidFile = false;
    MergeCounts m_lastMerge;
    int m_reportsOffered = 0;
    int m_sessionsOffered = 0;
    bool m_aborted = false;

    // Taken from the parser when the root element starts.
    std::string m_encoding;
    const char* m_characterSet = nullptr;
    enum class Width { Utf8, SingleByte, EucJp, DoubleByte } m_width = Width::Utf8;

    // The keys the previous row, part (of the same row) and accumulated
    // record element of the report carried. A row, part or record ends when
    // one of its keys comes again, so an element's attributes are stored
    // starting with one of those: the element then starts where the file
    // has it, whatever order its attributes are in.
    std::vector<uint32_t> m_rowKeys;
    std::vector<uint32_t> m_partKeys;
    std::vector<uint32_t> m_accumulatedKeys;
    std::vector<const DoseAttribute*> m_resolved; // reused per element
    // libxml2 hands every name as a pointer into its dictionary, the same
    // pointer for the same name, so each name is looked up only once.
    std::unordered_map<const unsigned char*, const DoseAttribute*> m_namesSeen;

    std::string m_name;      // reused per attribute: the name with blanks
    std::string m_decoded;   // reused per attribute: "&#38;" given back as "&"
    std::string m_converted; // reused per attribute: the value in m_encoding
    std::string m_reportType;
    int m_errorLine = 0;
    std::string m_errorMessage;
};

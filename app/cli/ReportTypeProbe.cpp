// Report type detection for velora-cli inputs.
#include "cli/ReportTypeProbe.h"
#include "extract/DoseReportReader.h"

#include "cli/ProgressLine.h"
#include "cli/ReportPrinter.h"

#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "model/CreateDoseReport.h"
#include "shell/LogCapture.h"
#include "workspace/DoseReportFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// What the filter assumes for a report without the value.
constexpr const char* kDefaultProcedure = "Computed Tomography X-ray";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // For " CT " first is 1 and the last non-blank is 2, so the length is 2 - 1 + 1 = 2. The
    // search can't fail here, as a text of blanks alone has already returned.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The names are compared as the filter compares them, ignoring case.
SrType typeNamed(const std::string& name) {
    for (int i = 0; i < GetSrTypeCount(); ++i) {
        const std::string known = GetSrTypeReportedName(i);
        // Equal lengths also keep name[c] within range in the loop below.
        if (known.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t c = 0; c < known.size() && same; ++c) {
            // Folds A to Z only and so doesn't depend on the locale; other bytes must match
            // exactly.
            const auto lower = [](char ch) {
                return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            };
            same = lower(known[c]) == lower(name[c]);
        }
        // Looks the type up by the table's own spelling, so the case used in the file plays no
        // part in it.
        if (same)
            return FindSrTypeByReportedName(known);
    }
    return SrType::None;
}

// keep, when given, receives the loaded report and sopInstanceUid its document's UID.
SrType probeSrFile(const std::string& path, std::string& reason, std::unique_ptr<DoseReport>* keep = nullptr,
                   std::string* sopInstanceUid = nullptr) {
    // Loads into a report of the current type, which the callers set to CT beforehand. It doesn't
    // switch the type itself, because several workers run it at once.
    std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
    std::string loadReason;
    if (!report || !LoadDoseReportFile(path, *report, &loadReason, sopInstanceUid)) {
        reason = loadReason.empty() ? "not loaded" : loadReason;
        return SrType::None;
    }
    std::string name;
    if (const DoseAttribute* procedure = FindAttributeByName("Procedure reported", AnyKind)) {
        std::vector<std::string> lines;
        if (report->GetValues(procedure->GetKey(), lines) && !lines.empty())
            name = trimmed(lines.front());
    }
    // Reached when the attribute is unknown, has no values or has a blank first one; only the
    // first value counts.
    if (name.empty())
        name = kDefaultProcedure;
    const SrType type = typeNamed(name);
    if (type == SrType::None)
        reason = "not a dose report of a known type (Procedure reported '" + name + "')";
    else if (keep)
        *keep = std::move(report);
    return type;
}

// Outcome for one file, filled by a worker without the lock and then handed over whole. For an XML
// file only the xml flag is set, and type None doesn't mean a failure there.
struct Probe {
    SrType type = SrType::None;
    std::string reason;
    std::string log;                    // what loading logged, written when the result is taken
    bool xml = false;                   // a dose-report file, left to the calling thread
    std::unique_ptr<DoseReport> report; // the CT report loaded, when the pipeline keeps them
    std::string sopInstanceUid;         // its document's, when the pipeline keeps them
};

// Loading a file is most of an import's first pass, so the dose SR files are probed on a few
// threads ahead of the caller, which takes the results in file order. The current type must
// be CT while it runs.
class ProbePipeline {
public:
    // The result slots are allocated before the first thread starts and the vector isn't resized
    // afterwards, so index i belongs to files[i] throughout.
    ProbePipeline(const std::vector<std::string>& files, unsigned threads, bool keepReports)
        : m_files(files), m_results(files.size()), m_keepReports(keepReports) {
        for (unsigned i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    // Workers look at m_stopping only between files, so this waits for the loads under way but
    // starts no further ones. The joins come after the lock is released, since a worker needs the
    // mutex to store its result and leave.
    ~ProbePipeline() {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_stopping = true;
        }
        for (std::thread& worker : m_workers)
            worker.join();
    }
    ProbePipeline(const ProbePipeline&) = delete;
    ProbePipeline& operator=(const ProbePipeline&) = delete;

    // Blocks until the file at index has been probed, in whatever order the workers finish. Each
    // index may be taken once: the slot is emptied, no worker fills it again, and a second call
    // would wait forever.
    Probe take(std::size_t index) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_done.wait(guard, [&] { return m_results[index].has_value(); });
        Probe probe = std::move(*m_results[index]);
        m_results[index].reset();
        return probe;
    }

private:
    void work() {
        for (;;) {
            std::size_t index;
            {
                // The lock covers just the claim of the next index, so no file is probed twice and
                // the loads themselves run side by side.
                const std::lock_guard<std::mutex> guard(m_mutex);
                if (m_stopping || m_next >= m_files.size())
                    return;
                index = m_next++;
            }
            Probe probe;
            probe.xml = looksLikeXml(m_files[index]);
            if (!probe.xml) {
                // The log text travels with the result instead of being written here, which lets
                // the caller put it out in file order.
                LogCapture capture;
                probe.type =
                    probeSrFile(m_files[index], probe.reason, m_keepReports ? &probe.report : nullptr,
                                m_keepReports ? &probe.sopInstanceUid : nullptr);
                probe.log = capture.take();
            }
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_results[index] = std::move(probe);
            }
            m_done.notify_all();
        }
    }

    // A reference, so the caller's vector must outlive the pipeline and stay unchanged while it
    // runs.
    const std::vector<std::string>& m_files;
    std::vector<std::optional<Probe>> m_results; // guarded by m_mutex
    const bool m_keepReports;
    std::size_t m_next = 0;  // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers; // joined by the destructor
};

} // namespace

SrType probeReportTypeOf(const std::string& path, std::string& reason, std::unique_ptr<DoseReport>* report,
                         std::string* sopInstanceUid) {
    if (looksLikeXml(path)) {
        // XML files return from this branch before the current type is touched, and leave report
        // and sopInstanceUid as they were. A blank name counts as the default procedure.
        const std::string named = trimmed(ProbeReportType(path));
        const SrType type = typeNamed(named.empty() ? kDefaultProcedure : named);
        if (type == SrType::None)
            reason = "names no known report type ('" + named + "')";
        return type;
    }
    const SrType previous = GetCurrentSrType();
    // Every dictionary holds "Procedure reported"; the CT one reads it as well as any.
    SelectSrType(SrType::Ct);
    const SrType type = probeSrFile(path, reason, report, sopInstanceUid);
    SelectSrType(previous);
    return type;
}

std::string reportTypeName(SrType type) {
    const std::string name = GetReportedNameOf(type);
    return name.empty() ? "no type" : name;
}

// Keeps the files of one type, in their given order. type works both ways: if it comes in as None,
// the first file with a known type sets it; otherwise that first file must match too. It stays
// None when no file is recognised.
std::vector<std::string> filesOfOneType(const std::vector<std::string>& files, SrType& type, int& skipped,
                                        int& invalid, bool srFilesOnly, ProgressLine* progress,
                                        std::vector<std::unique_ptr<DoseReport>>* reports,
                                        std::vector<std::string>* sopInstanceUids) {
    const SrType previous = GetCurrentSrType();
    SelectSrType(SrType::Ct);
    // Declared after the switch to CT, as the workers start at once and create reports of the
    // current type.
    std::optional<ProbePipeline> pipeline;
    // A thread per core: the loads no longer wait on one another (the toolkit's look-ups are resolved once).
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which the max turns into 1. With one thread or one file
    // there is no pipeline, and the loop below probes each file itself.
    if (threads > 1 && files.size() > 1)
        pipeline.emplace(files, threads, reports != nullptr);
    if (reports)
        reports->clear();
    if (sopInstanceUids)
        sopInstanceUids->clear();

    std::vector<std::string> kept;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress)
            progress->update(i);
        const std::string& file = files[i];
        std::string reason;
        std::optional<Probe> probe;
        if (pipeline) {
            probe = pipeline->take(i);
            // Written before this file's own verdict, so that the load messages stand next to the
            // file they belong to.
            writeLogText(probe->log);
        }
        const bool isXml = probe ? probe->xml : looksLikeXml(file);
        const bool refusedXml = srFilesOnly && isXml;
        SrType found = SrType::None;
        std::unique_ptr<DoseReport> report;
        std::string sopInstanceUid;
        if (refusedXml) {
            reason = "a dose-report file, not a dose SR file";
        } else if (probe && !probe->xml) {
            found = probe->type;
            reason = std::move(probe->reason);
            report = std::move(probe->report);
            sopInstanceUid = std::move(probe->sopInstanceUid);
        } else {
            // While the pipeline runs only XML files come here, so the type the workers rely on
            // isn't switched under them. Without it, SR files come here as well.
            found = probeReportTypeOf(file, reason, reports && !isXml ? &report : nullptr,
                                      reports && !isXml ? &sopInstanceUid : nullptr);
        }
        // While type is still None, found is compared with itself and passes. Once a first file
        // has set type, a file of another known type counts as skipped, and one without a known
        // type as invalid.
        if (found == SrType::None || found != (type == SrType::None ? found : type)) {
            if (progress)
                progress->finish();
            if (found == SrType::None) {
                std::fprintf(stderr, "%s: invalid: %s\n", escapedForLine(file).c_str(),
                             escapedForLine(reason).c_str());
                ++invalid;
            } else {
                std::fprintf(stderr, "%s: skipped: a %s report, not %s\n", escapedForLine(file).c_str(),
                             reportTypeName(found).c_str(), reportTypeName(type).c_str());
                ++skipped;
            }
            continue;
        }
        type = found;
        kept.push_back(file);
        // Both lists stay parallel to kept: an XML file adds a null report here and an empty UID
        // below, so the same index fits all three.
        if (reports)
            reports->push_back(std::move(report));
        if (sopInstanceUids)
            sopInstanceUids->push_back(std::move(sopInstanceUid));
    }
    // Joins the workers before the previous type comes back; the other way round, a worker still
    // loading could create its report for the wrong type.
    pipeline.reset();
    SelectSrType(previous);
    return kept;
}

#include "workspace/ImportSrFiles.h"
#include "extract/DoseReportReader.h"

#include "model/CreateDoseReport.h"
#include "model/Workspace.h"
#include "shell/LogCapture.h"
#include "shell/MessagePump.h"
#include "shell/MsgCenter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// What one file gave: the report (none when no report could be made for
// the import's type), whether it loaded and then failed the criteria, and
// what loading and filtering it logged.
struct LoadedFile {
    std::unique_ptr<DoseReport> report;
    bool loaded = false;
    bool filteredOut = false;
    std::string log;
    std::uintmax_t bytes = 0; // of the file: what loading ahead of the consumer holds
};

// The criteria are applied where the file is loaded, so that the consumer
// of a pool only hands reports on.
LoadedFile loadOne(const std::string& path, SrType type, const QueryCriteria& criteria) {
    LoadedFile result;
    LogCapture capture;
    result.report = CreateDoseReport(type);
    if (result.report)
        result.loaded = LoadDoseReportFile(path, *result.report);
    if (result.loaded)
        result.filteredOut = result.report->IsFilteredOut(&criteria);
    result.log = capture.take();
    std::error_code ignored;
    result.bytes = std::filesystem::file_size(path, ignored);
    if (ignored)
        result.bytes = 0;
    return result;
}

// Loads files ahead of the consumer on a pool of threads and hands them out
// in file order. The loaders run far ahead: one file the toolkit must repair
// can take a hundred times as long as the others, and a short lead would
// leave every other loader waiting on it. What is loaded and not taken yet
// is bounded by file count and by the files' size, since the reports of
// files the consumer filters out are only freed when it takes them.
class LoadPipeline {
public:
    // [in] paths, criteria: not owned, live longer than the pipeline.
    LoadPipeline(const std::vector<std::string>& paths, SrType type, const QueryCriteria& criteria,
                 unsigned threads)
        : m_paths(paths), m_type(type), m_criteria(criteria), m_results(paths.size()) {
        for (unsigned i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    ~LoadPipeline() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    LoadedFile take(std::size_t index) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_awaited = index;
        m_done.wait(guard, [&] { return m_results[index].has_value(); });
        m_awaited = kNone;
        LoadedFile file = std::move(*m_results[index]);
        m_results[index].reset();
        m_consumed = index + 1;
        const bool wasFull = m_aheadBytes >= kAheadBytes;
        m_aheadBytes -= file.bytes;
        const bool freed = wasFull && m_aheadBytes < kAheadBytes;
        guard.unlock();
        // Usually one more file may be started: waking every loader for it only makes them
        // contend. A large file taken may let them all go on.
        if (freed)
            m_wake.notify_all();
        else
            m_wake.notify_one();
        return file;
    }

private:
    void work() {
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            m_wake.wait(guard, [&] {
                return m_stopping || (m_next < m_paths.size() && m_next < m_consumed + kAheadFiles &&
                                      m_aheadBytes < kAheadBytes);
            });
            if (m_stopping)
                return;
            const std::size_t index = m_next++;
            guard.unlock();
            LoadedFile file = loadOne(m_paths[index], m_type, m_criteria);
            guard.lock();
            m_aheadBytes += file.bytes;
            m_results[index] = std::move(file);
            // Only the file the consumer waits for wakes it: the others would wake it for nothing,
            // on a core the loaders need.
            if (index == m_awaited)
                m_done.notify_one();
        }
    }

    const std::vector<std::string>& m_paths;
    const SrType m_type;
    const QueryCriteria& m_criteria;
    std::vector<std::optional<LoadedFile>> m_results; // guarded by m_mutex
    static constexpr std::size_t kAheadFiles = 8192;
    static constexpr std::uintmax_t kAheadBytes = std::uintmax_t{256} << 20;
    std::uintmax_t m_aheadBytes = 0; // guarded by m_mutex: of the files loaded and not taken
    std::size_t m_next = 0;          // guarded by m_mutex
    std::size_t m_consumed = 0;      // guarded by m_mutex
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t m_awaited = kNone; // guarded by m_mutex: the file the consumer waits for
    bool m_stopping = false;       // guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers; // joined by the destructor
};

void post(CenterPayload event) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

} // namespace

bool ImportSrFiles(const std::vector<std::string>& paths, const QueryCriteria& criteria, Workspace& workspace,
                   ImportCounts* counts, unsigned threads,
                   std::vector<std::unique_ptr<DoseReport>>* preloaded) {
    if (paths.empty())
        return false;
    // The type is taken once, here: the loading threads never look at the current one.
    auto session = std::make_unique<ResultSet>(GetCurrentSrType());
    // Reports loaded already count only when there is one of the session's type for every path.
    if (preloaded && (preloaded->size() != paths.size() ||
                      std::any_of(preloaded->begin(), preloaded->end(), [&](const auto& report) {
                          return !report || report->KnownType() != session->type();
                      })))
        preloaded = nullptr;
    session->setCriteria(criteria);
    post(event::WorkEstimate{static_cast<int>(paths.size())});

    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    std::optional<LoadPipeline> pipeline;
    if (threads > 1 && paths.size() > 1 && !preloaded)
        pipeline.emplace(paths, session->type(), session->criteria(), threads);

    int loaded = 0, filtered = 0, invalid = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        pumpMessages();
        if (workspace.isCancelled())
            break;
        LoadedFile file;
        if (preloaded) {
            file.report = std::move((*preloaded)[i]);
            file.loaded = true;
            file.filteredOut = file.report->IsFilteredOut(&session->criteria());
        } else {
            file = pipeline ? pipeline->take(i) : loadOne(paths[i], session->type(), session->criteria());
        }
        writeLogText(file.log);
        if (file.report) {
            if (!file.loaded)
                ++invalid;
            else if (session->keepChecked(std::move(file.report), file.filteredOut))
                ++loaded;
            else
                ++filtered;
        }
        post(event::Progress{loaded});
    }
    pipeline.reset();

    // Gives the window a moment to show the last progress before the merge.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int duplicates = 0;
    {
        // The query worker adds its sessions under the same lock.
        const std::lock_guard listLock(workspace.lock());
        duplicates = workspace.addSession(std::move(session));
    }

    // The window's line counts the duplicates among the filtered out.
    post(
        event::ImportCompleted{loaded - duplicates, filtered + duplicates, invalid, workspace.isCancelled()});
    if (counts)
        *counts = ImportCounts{loaded - duplicates, filtered, invalid, duplicates};
    return true;
}

// Builds reports from the file reader's value chunks on a few threads while
// the parser goes on, and hands them back in the order the chunks came. A
// report is finished (FinishDocument) only when it is not empty; an empty
// one comes back unfinished, since the reader lets it collect the next
// DoseInfo's values. Chunks travel in batches: one report is built in a few
// microseconds, less than handing it to another thread costs.
#pragma once

#include "dose/SrType.h"
#include "workspace/DoseValueChunk.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DoseReport;

class ReportBuilderPool {
public:
    struct Built {
        std::unique_ptr<DoseValueChunk> chunk; // handed back for reuse or a rebuild
        std::unique_ptr<DoseReport> report;    // nothing when the chunk made none
        bool finished = false;
        bool failed = false; // building threw; the report is incomplete
    };
    using Batch = std::vector<Built>;

    // [in] characterSet: given to every report made; not owned, lives longer
    //      than the pool; nullptr for none.
    // type: of every report made.
    // Throws what std::thread throws when a thread cannot be started.
    ReportBuilderPool(unsigned threads, const char* characterSet, SrType type);
    // Stops the threads; batches not taken are destroyed.
    ~ReportBuilderPool();
    ReportBuilderPool(const ReportBuilderPool&) = delete;
    ReportBuilderPool& operator=(const ReportBuilderPool&) = delete;

    // [in] batch: chunks to build, each in a Built of its own.
    void Submit(Batch batch);
    // Batches submitted and not taken yet.
    std::size_t InFlight() const;
    // The oldest batch not taken yet, built: false when there is none, or,
    // without wait, when it is not built yet.
    bool TakeOldest(bool wait, Batch& batch);

private:
    void Work();
    void Stop();

    struct Job {
        Batch batch;
        bool started = false;
        bool done = false;
    };

    const char* m_characterSet;
    const SrType m_type;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // a batch to build, or stop
    std::condition_variable m_built;    // the oldest batch may be done
    std::deque<Job> m_jobs;             // guarded by m_mutex; oldest first, removed when taken
    std::size_t m_waiting = 0;          // guarded by m_mutex: builders waiting for work
    bool m_stopping = false;            // guarded by m_mutex
    std::vector<std::thread> m_threads; // joined by the destructor
};

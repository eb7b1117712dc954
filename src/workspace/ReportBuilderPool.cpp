/*
 * Queues batches of value chunks under one mutex and builds them on worker threads outside it.
 * Submit appends a job at the back; a worker claims the first unstarted one, builds its reports
 * and marks it done. TakeOldest removes only the front job, and only once it is done, so batches
 * finished out of order wait their turn.
 */
#include "workspace/ReportBuilderPool.h"

#include "model/DoseReport.h"

ReportBuilderPool::ReportBuilderPool(unsigned threads, const char* characterSet, SrType type)
    : m_characterSet(characterSet), m_type(type) {
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    } catch (...) {
        // No destructor runs for a half-made pool: the threads started so
        // far must be joined here.
        Stop();
        throw;
    }
}

ReportBuilderPool::~ReportBuilderPool() {
    Stop();
}

void ReportBuilderPool::Stop() {
    {
        const std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void ReportBuilderPool::Submit(Batch batch) {
    bool idle = false;
    {
        const std::lock_guard guard(m_mutex);
        m_jobs.emplace_back();
        m_jobs.back().batch = std::move(batch);
        // With nobody waiting no wake-up is needed: a busy builder scans the queue again under the
        // mutex before it sleeps.
        idle = m_waiting > 0;
    }
    if (idle)
        m_wake.notify_one();
}

std::size_t ReportBuilderPool::InFlight() const {
    const std::lock_guard guard(m_mutex);
    return m_jobs.size();
}

bool ReportBuilderPool::TakeOldest(bool wait, Batch& batch) {
    std::unique_lock guard(m_mutex);
    if (m_jobs.empty())
        return false;
    if (wait)
        m_built.wait(guard, [&] { return m_jobs.front().done; });
    else if (!m_jobs.front().done)
        return false;
    batch = std::move(m_jobs.front().batch);
    m_jobs.pop_front();
    return true;
}

void ReportBuilderPool::Work() {
    std::unique_lock guard(m_mutex);
    for (;;) {
        Job* job = nullptr;
        for (Job& candidate : m_jobs)
            if (!candidate.started) {
                job = &candidate;
                break;
            }
        if (!job && !m_stopping) {
            ++m_waiting;
            m_wake.wait(guard);
            --m_waiting;
            // Scans again, since a wake-up can be spurious or another builder may have claimed the
            // job.
            continue;
        }
        if (m_stopping)
            return;
        job->started = true;
        // A job leaves the queue only when taken, after it is done, and a
        // deque keeps its elements in place when it grows at the back.
        Batch& batch = job->batch;
        guard.unlock();
        for (Built& built : batch) {
            try {
                built.chunk->StoreInto(built.report, m_characterSet, m_type);
                if (built.report && !built.report->IsEmpty()) {
                    built.report->FinishDocument();
                    built.finished = true;
                }
            } catch (...) {
                // Caught per chunk, so that the rest of the batch is still built; an exception
                // leaving the thread function would end the process.
                built.failed = true;
            }
        }
        guard.lock();
        job->done = true;
        // If the second batch ends before the first, nobody is woken; once the first is taken, the
        // next TakeOldest finds the second already done.
        const bool oldest = job == &m_jobs.front();
        if (oldest)
            m_built.notify_all();
    }
}

/*
 * Decides whether the sessions of the result list can be asked again and builds the new requests
 * for them. PlanUpdate only reads: it sorts the sessions' node names by whether the configuration
 * finds them and derives the action and its text. QueueUpdate then makes one new session per known
 * node and hands it to the manager. Both take the manager's lock themselves, so a caller must not
 * hold it. The lock is free between the two calls, which is why QueueUpdate looks each node up
 * again instead of relying on the plan.
 */
#include "dicom/Update.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/DicomTags.h"
#include "shell/StringTable.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

void appendName(std::string& list, const std::string& name) {
    if (!list.empty())
        list += ",";
    list += name;
}

// The first snprintf only measures, the second writes into a buffer with one byte more for the
// terminator. Both arguments are passed even when the pattern uses just the first, since printf
// ignores surplus ones.
std::string format(int id, const std::string& first, const std::string& second = {}) {
    const char* pattern = GetString(id);
    const int length = std::snprintf(nullptr, 0, pattern, first.c_str(), second.c_str());
    if (length <= 0)
        return pattern;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), pattern, first.c_str(), second.c_str());
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

} // namespace

UpdatePlan PlanUpdate(const SessionManager& manager, const AppConfig& config) {
    UpdatePlan plan;
    const std::lock_guard<std::mutex> guard(manager.lock());
    if (manager.sessions().empty())
        return plan;
    for (const auto& session : manager.sessions()) {
        const std::string& name = session->criteria().dicomNode();
        if (name.empty())
            continue;
        // A name is added once per session, so two sessions on node A give "A,A".
        appendName(config.findNode(name) ? plan.found : plan.missing, name);
    }
    if (plan.found.empty()) {
        plan.action = UpdatePlan::Action::Refuse;
        // With both lists empty no session carried a node name, so there is nothing to put into
        // the text; otherwise the missing names are shown.
        plan.stringId = plan.missing.empty() ? 57358 : 57353;
        plan.text = format(plan.stringId, plan.missing);
    } else if (!plan.missing.empty()) {
        plan.action = UpdatePlan::Action::Ask;
        plan.stringId = 57354;
        plan.text = format(plan.stringId, plan.missing, plan.found);
    } else {
        plan.action = UpdatePlan::Action::Run;
    }
    return plan;
}

int QueueUpdate(SessionManager& manager, const AppConfig& config) {
    int queued = 0;
    {
        const std::lock_guard<std::mutex> guard(manager.lock());
        // Under the lock: it walks the result list, which the worker may be merging into.
        manager.resetCancel();
        for (const auto& old : manager.sessions()) {
            const DicomNode* node =
                old->criteria().dicomNode().empty() ? nullptr : config.findNode(old->criteria().dicomNode());
            if (!node)
                continue;
            auto renewed = std::make_unique<CSessionWrapper>(old->type());
            QueryCriteria criteria;
            criteria.assign(old->criteria());
            if (old->isRetrieveCancelled()) {
                // The same range again; the query drops the series already held.
                std::vector<std::string> values;
                for (const auto& report : old->reports()) {
                    if (!report->GetValues(tags::SeriesInstanceUID, values) || values.empty())
                        continue;
                    KeyMap known;
                    known.set(tags::SeriesInstanceUID, values.front());
                    renewed->seriesList().push_back(std::move(known));
                }
            } else {
                // Unset: the identifier asks up to today.
                criteria.setStudyDateFrom(old->criteria().studyDateTo());
                // An old range ending on 10 March becomes one that starts on 10 March and has no
                // end, so the boundary day is asked for again.
                criteria.setStudyDateTo(std::nullopt);
            }
            renewed->setCriteria(criteria);
            renewed->setNode(*node);
            renewed->setUpdate();
            manager.enqueue(std::move(renewed));
            ++queued;
        }
    }
    // Set after the guarded block has ended, so a thread woken by the event does not run into the
    // lock still held here.
    if (queued > 0)
        manager.newRequestEvent().set();
    return queued;
}

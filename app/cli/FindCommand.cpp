// velora-cli find: the study and series C-FIND of a search against a configured DICOM node,
// without the retrieve.
#include "cli/CliArguments.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"
#include "cli/NetworkOptions.h"
#include "cli/SeriesDetails.h"

#include "config/AppConfig.h"
#include "dicom/CSessionWrapper.h"
#include "dose/DicomTags.h"
#include "dose/QueryCriteria.h"
#include "shell/EventText.h"
#include "shell/MsgCenter.h"

#include <cstdio>
#include <string>

namespace {

// The promise that a query without results still exits with 0 is kept by the completed flag in
// runFind, which does not depend on the number of series.
const char* kFindHelp =
    "usage: velora-cli find NAME --config FILE [--header] [criteria]\n"
    "\n"
    "Queries the DICOM node NAME of the configuration file for studies, then\n"
    "for each study's SR series, calling with the configured own AE title and time-out. Prints\n"
    "one line per series found on standard output, its fields separated by tabs:\n"
    "patient ID, patient name, study date, study description, modality, series\n"
    "description, series instance UID, study instance UID; with --header a first\n"
    "line names the columns. The status texts the main window shows go to\n"
    "standard error. Nothing is retrieved. Of the criteria only the patient ID, the\n"
    "study and birth dates and the gender reach the node; the others act on\n"
    "retrieved reports and change nothing here.\n"
    "\n"
    "Exit status: 0 when the query completed (whether or not it found series),\n"
    "1 when it failed, 2 for a usage error (including a node name the\n"
    "configuration does not hold).\n"
    "\n";

// The names stand in the order of the arguments of the printf in runFind; a column added or moved
// in one place has to follow in the other.
const char* kHeader = "PatientID\tPatientName\tStudyDate\tStudyDescription\tModality\tSeriesDescription\t"
                      "SeriesInstanceUID\tStudyInstanceUID";

// A tab or line break inside a value would shift the columns.
std::string field(std::string value) {
    // Each such character becomes one blank, so the length stays the same: a description of
    // "CHEST", tab, "PA" is printed as "CHEST PA". The value is taken by copy because it is
    // changed in place.
    for (char& c : value)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return value;
}

} // namespace

// Runs one query and then reads its outcome from the message queue, since query() is called here
// for its messages and its series list. Results go to standard output and status texts to standard
// error, so the output can be piped.
int runFind(const std::vector<std::string>& args) {
    CliArguments parsed;
    QueryCriteria criteria;
    if (const auto ended =
            parseCriteriaCommand("find", kFindHelp, args, {"--config"}, {"--header"}, parsed, criteria))
        return *ended;
    auto usage = [](const std::string& message) { return criteriaUsageError("find", kFindHelp, message); };
    // The name is looked up as one configured node, so neither none nor several can be served.
    if (parsed.files.size() != 1)
        return usage("give one node name");
    const std::string& name = parsed.files.front();
    AppConfig config;
    const DicomNode* node = nullptr;
    std::string error;
    // A node name that the configuration does not hold ends here as a usage error with status 2,
    // before anything is sent.
    if (!loadNetworkNode(parsed, "find", name, config, node, error))
        return usage(error);

    // As the search command builds a session.
    criteria.setDicomNode(name);
    if (!config.characterSet().empty())
        criteria.setSpecificCharacterSet(config.characterSet());
    // Built after the configuration was read, so that the session gets the report type current at
    // that point.
    CSessionWrapper session(GetCurrentSrType());
    session.setCriteria(criteria);
    session.setNode(*node);
    MsgCenter* center = MsgCenter::instance();
    // Messages left from earlier would be taken for those of this query; an old WorkTotal would
    // even make a failed one look completed.
    if (center)
        center->clear();
    session.query(config.ownAeTitle(), config.timeoutSeconds());

    // The messages in the order the window would handle them; 106 comes only after a
    // completed find.
    bool completed = false;
    EventContext context;
    context.source = name;
    // The loop ends at the first empty pop, so it relies on the query's messages being queued by
    // the time query() returns. Without a message center nothing can confirm the query, and the
    // command reports failure.
    while (center) {
        const std::unique_ptr<CenterMessage> message = center->pop();
        if (!message)
            break;
        switch (message->id()) {
        // These two only produce a status text. Neither sets completed: that a node was reached,
        // or that nothing was found, does not prove by itself that the find ended properly.
        case CenterEvent::FindConnecting:
        case CenterEvent::NoReportFound:
            std::fprintf(stderr, "%s\n", EventStatusText(*message, context).value_or("").c_str());
            break;
        case CenterEvent::WorkTotal:
            completed = true;
            break;
        // The failure is printed but not recorded; completed staying false is what leads to exit
        // status 1.
        case CenterEvent::NetworkFailure:
            std::fprintf(stderr, "%s\n",
                         NetworkFailureText(*message->as<event::NetworkFailure>(), name).c_str());
            break;
        default:
            break;
        }
    }
    if (completed) {
        // The details come from a further request to the same node. If it fails, a warning is
        // printed and the series are still listed with their patient ID and UIDs, which come from
        // the first query.
        SeriesDetails details;
        if (!details.fetch(*node, config.ownAeTitle(), config.timeoutSeconds(), session.seriesList()))
            std::fprintf(stderr, "velora-cli find: the details of the series could not be asked for\n");
        if (parsed.has("--header"))
            std::printf("%s\n", kHeader);
        // A completed query without series prints no line here, apart from the header if asked
        // for, and still exits with 0.
        for (const KeyMap& series : session.seriesList()) {
            // The two UIDs together are the key under which the details of a series are looked up.
            const std::string studyUid = series.get(tags::StudyInstanceUID);
            const std::string seriesUid = series.get(tags::SeriesInstanceUID);
            const SeriesDetails::Row row = details.row(studyUid, seriesUid);
            // Each of the eight values passes through field(), so that a line has exactly seven
            // tabs whatever the node sent.
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", field(series.get(tags::PatientID)).c_str(),
                        field(row.patientName).c_str(), field(row.studyDate).c_str(),
                        field(row.studyDescription).c_str(), field(row.modality).c_str(),
                        field(row.seriesDescription).c_str(), field(seriesUid).c_str(),
                        field(studyUid).c_str());
        }
    }
    if (!completed) {
        std::fprintf(stderr, "velora-cli find: the query of %s failed (the log tells why)\n", name.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

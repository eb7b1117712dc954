// What the network tests share: the messages the code under test queued, and the series keys
// (Patient ID, Study and Series Instance UID) of SR files and of a session's series list.
#pragma once

#include "model/KeyMap.h"
#include "shell/CenterMessage.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace nettest {

// Every queued message, oldest first; the queue is empty afterwards.
inline std::vector<CenterMessage> drainMessages() {
    std::vector<CenterMessage> messages;
    if (MsgCenter* center = MsgCenter::instance())
        while (auto message = center->pop())
            messages.push_back(*message);
    return messages;
}

// The ids in order, without the find's running counts (the studies, then SR series found so far).
inline std::vector<int> idsOf(const std::vector<CenterMessage>& messages) {
    std::vector<int> ids;
    for (const CenterMessage& message : messages)
        if (!message.is<event::StudiesFound>() && !message.is<event::SeriesFound>())
            ids.push_back(static_cast<int>(message.id()));
    return ids;
}

// The studies found so far, of every StudiesFound in order.
inline std::vector<std::intptr_t> studiesFound(const std::vector<CenterMessage>& messages) {
    std::vector<std::intptr_t> counts;
    for (const CenterMessage& message : messages)
        if (const auto* found = message.as<event::StudiesFound>())
            counts.push_back(found->count);
    return counts;
}

// The SR series found so far, of every SeriesFound in order.
inline std::vector<std::intptr_t> seriesFound(const std::vector<CenterMessage>& messages) {
    std::vector<std::intptr_t> counts;
    for (const CenterMessage& message : messages)
        if (const auto* found = message.as<event::SeriesFound>())
            counts.push_back(found->series);
    return counts;
}

struct SeriesKey {
    std::string patientId;
    std::string studyUid;
    std::string seriesUid;
    friend bool operator<(const SeriesKey& a, const SeriesKey& b) {
        return std::tie(a.patientId, a.studyUid, a.seriesUid) <
               std::tie(b.patientId, b.studyUid, b.seriesUid);
    }
    friend bool operator==(const SeriesKey&, const SeriesKey&) = default;
};

inline constexpr AttributeKey kPatientIdKey{0x0010, 0x0020};
inline constexpr AttributeKey kStudyUidKey{0x0020, 0x000D};
inline constexpr AttributeKey kSeriesUidKey{0x0020, 0x000E};

// The keys as the file's data set holds them; empty texts when it does not load.
inline SeriesKey seriesKeyOfFile(const std::filesystem::path& path) {
    DcmFileFormat file;
    SeriesKey key;
    if (file.loadFile(path.c_str()).bad())
        return key;
    OFString value;
    DcmDataset* data = file.getDataset();
    if (data->findAndGetOFString(DCM_PatientID, value).good())
        key.patientId = value.c_str();
    if (data->findAndGetOFString(DCM_StudyInstanceUID, value).good())
        key.studyUid = value.c_str();
    if (data->findAndGetOFString(DCM_SeriesInstanceUID, value).good())
        key.seriesUid = value.c_str();
    return key;
}

inline SeriesKey seriesKeyOf(const KeyMap& series) {
    return {series.get(kPatientIdKey), series.get(kStudyUidKey), series.get(kSeriesUidKey)};
}

inline std::vector<SeriesKey> seriesKeysOf(const std::vector<KeyMap>& list) {
    std::vector<SeriesKey> keys;
    keys.reserve(list.size());
    for (const KeyMap& series : list)
        keys.push_back(seriesKeyOf(series));
    return keys;
}

} // namespace nettest

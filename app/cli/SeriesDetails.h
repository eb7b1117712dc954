// The descriptive columns of the find command's lines: patient name, study date and
// description, modality and series description of each series the search's query found, asked
// of the node on one association of their own (the search's query does not return them).
#pragma once

#include "config/DicomNode.h"
#include "model/KeyMap.h"

#include <map>
#include <string>
#include <vector>

class SeriesDetails {
public:
    struct Row {
        std::string patientName;
        std::string studyDate;
        std::string studyDescription;
        std::string modality;
        std::string seriesDescription;
    };

    // False when the association could not be opened; a key the node does not return stays empty.
    bool fetch(const DicomNode& node, const std::string& ownAeTitle, int timeoutSeconds,
               const std::vector<KeyMap>& seriesList);
    // The empty row for a series not asked about.
    Row row(const std::string& studyUid, const std::string& seriesUid) const;

private:
    std::map<std::string, Row> m_studies; // by Study Instance UID: the study-level columns
    std::map<std::string, Row> m_series;  // by Series Instance UID: the series-level columns
};

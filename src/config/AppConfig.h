// The application's settings as kept in velora_conf.xml: its own DICOM
// identity, the remote nodes, the displayed columns per report type and more.
#pragma once

#include "config/DicomNode.h"
#include "config/XmlDocument.h"
#include "dose/AttributeList.h"
#include "dose/DoseUnit.h"
#include "dose/SrType.h"

#include <string>
#include <vector>

class AppConfig {
public:
    // Defaults, with the whole dictionary as column set of every type.
    AppConfig();

    // velora_conf.xml in the configuration folder (beside the executable when that is writable).
    static std::string defaultPath();

    // Remembers the path and reads the file. A missing or malformed file (or
    // a path of more than 260 characters) resets the column sets to their
    // defaults, keeps everything else and gives false. May change the
    // current SR type to the file's last one.
    bool load(const std::string& path);
    // The same for the text of such a file; the remembered path stays.
    bool loadText(const std::string& text);
    // Writes the whole configuration to the remembered path, through a
    // temporary file; a read-only file is made writable first.
    bool save();
    const std::string& path() const { return m_path; }

    const std::string& ownAeTitle() const { return m_ownAeTitle; }
    bool setOwnAeTitle(const std::string& title);
    // Leading-digit value of the port text.
    int ownPort() const;
    bool setOwnPort(int port);
    // The time-out text's value when 1..600, else 5.
    int timeoutSeconds() const;

    // Process-wide, since the storage SCP thread reads it; set by load.
    static int fullTrace();
    static void setFullTrace(int value);
    // Associations the storage SCP serves at once (Max_Associations, 1..64,
    // default 8) and at most from one peer address (Max_Peer_Associations,
    // 1..Max_Associations, default 6). Process-wide like the trace switch;
    // set by load, read when the SCP starts.
    static int maxAssociations();
    static int maxPeerAssociations();
    static void setAssociationLimits(int total, int perPeer);
    static constexpr int kDefaultMaxAssociations = 8;
    static constexpr int kDefaultMaxPeerAssociations = 6;

    const std::string& characterSet() const { return m_characterSet; }
    const std::string& lastSrType() const { return m_lastSrType; }
    bool setLastSrType(const std::string& reportedName);

    int nodeCount() const { return static_cast<int>(m_nodes.size()); }
    const std::vector<DicomNode>& nodes() const { return m_nodes; }
    // The first node of that exact name; nullptr for none or an empty name.
    // Valid until the node list changes.
    const DicomNode* findNode(const std::string& name) const;
    void clearNodes() { m_nodes.clear(); }
    // Appends a copy; false for nullptr.
    bool addNode(const DicomNode* node);

    const std::vector<std::string>& systemNames() const { return m_systemNames; }

    // The column set of the current SR type.
    const AttributeList& currentColumns() const { return columnsOf(GetCurrentSrType()); }
    // An empty list for a type that is not registered.
    const AttributeList& columnsOf(SrType type) const;
    // Replaces the entries of a type's column set; false for an unregistered type.
    bool setColumns(SrType type, const AttributeList& columns);

    // The unit exports show per dimension: the defaults, except where the
    // file's Export_Units element names another unit of the dimension.
    const UnitChoice& exportUnits() const { return m_exportUnits; }

    // How a dose survey is made: the Survey element.
    struct Survey {
        bool excludeZero = true;   // zero or missing dose values left out of their statistics
        double thicknessBand = 10; // mm, for the mammography bands
        bool byScanner = false;    // groups split by scanner
        bool byAge = false;        // groups split by age band
        std::vector<double> ageBands = {0, 1, 5, 10, 15}; // lower bounds in years, rising
        std::string referenceLevels;           // a CSV file; relative to the configuration's folder
        std::vector<std::string> testPatients; // Patient ID patterns left out of exports
        std::vector<std::pair<std::string, std::string>> referenceMatches; // group pattern, examination
        bool present = false; // the file had the element: it is written back
    };
    const Survey& survey() const { return m_survey; }
    // The reference-level file as a path to open; empty when none is configured.
    std::string referenceLevelsPath() const;
    // The dose registry the Registry element's Connection names: a
    // postgresql:// connection string or an SQLite file; empty for the default.
    const std::string& registryConnection() const { return m_registryConnection; }

private:
    void resetColumns();
    void readExportUnits(const XmlNode& units);
    void readSurvey(const XmlNode& survey);
    bool writeSurvey(XmlNode& root) const;
    // The settings of m_document once it holds a configuration.
    bool readDocument();
    void readParameters(const XmlNode& parameters);
    void readNodes(const XmlNode& remotes);
    void readColumns(const XmlNode& display);
    bool build();

    std::string m_path;
    std::string m_ownAeTitle = "Velora";
    std::string m_ownPort = "5104";
    std::string m_timeout;
    std::string m_lastSrType;
    std::string m_characterSet;
    std::vector<DicomNode> m_nodes;
    std::vector<std::string> m_systemNames;
    std::vector<AttributeList> m_columnSets; // one per registered type, in registry order
    UnitChoice m_exportUnits;
    Survey m_survey;
    std::string m_registryConnection;
    // The accepted Export_Units attributes as written, kept on save.
    std::vector<std::pair<std::string, std::string>> m_exportUnitTexts;
    XmlDocument m_document; // used by both load and save
};

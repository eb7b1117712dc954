/*
 * Keeps the program's settings in members and moves them to and from one XML file. load and
 * loadText parse a document and pass it to readDocument, which hands each known element under the
 * root to its own reader; save lets build create a new document from the members and then writes
 * it. Elements that no reader knows are therefore not carried over by a save. The trace level and
 * the association limits are process-wide atomics shared by all AppConfig objects. Columns are
 * kept as one list per SR type, and reading them switches the current type for a while.
 */
#include "config/AppConfig.h"

#include "dose/AsciiText.h"
#include "dose/DoseDictionary.h"
#include "shell/AppFolders.h"
#include "shell/Log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Longer paths are not read, as on the platform the file format comes from.
constexpr std::size_t kMaxPathLength = 260;
// Returned by timeoutSeconds for a stored text outside 1 to kMaxTimeout, and written by build when
// no text is stored.
constexpr int kDefaultTimeout = 5;
constexpr int kMaxTimeout = 600;
// DICOM allows an AE title 16 characters at most.
constexpr std::size_t kMaxAeTitleLength = 16;

// Written by load before the session starts; read by the storage SCP thread.
std::atomic<int> g_fullTrace{0};
// Set through setAssociationLimits, which checks the range and keeps the limit per peer at or
// below the total.
std::atomic<int> g_maxAssociations{AppConfig::kDefaultMaxAssociations};
std::atomic<int> g_maxPeerAssociations{AppConfig::kDefaultMaxPeerAssociations};
constexpr int kMaxAssociationsLimit = 64;

// Removes every blank, inner ones too: "1 04" becomes "104".
void removeSpaces(std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
}

// "Computed Tomography X-ray" is stored as Computed_Tomography_X-ray.
std::string elementNameOf(const std::string& reportedName) {
    // An XML element name cannot contain a blank. readColumns and build both go through this
    // function, so the name looked up is the name that was written.
    std::string name = reportedName;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Takes an index from 0 to GetSrTypeCount() - 1, the same index that m_columnSets uses.
SrType srTypeAt(int index) {
    return FindSrTypeByReportedName(GetSrTypeReportedName(index));
}

// Column labels resolve in the current type's dictionary only, so load
// switches types; whatever happens, the caller's type is current again.
class CurrentSrTypeGuard {
public:
    // The type is saved on construction and selected again by the destructor, so it also comes
    // back when an exception leaves readColumns and is caught in load.
    CurrentSrTypeGuard() : m_saved(GetCurrentSrType()) {}
    ~CurrentSrTypeGuard() { SelectSrType(m_saved); }
    // A copy would select the saved type a second time, at its own end of life.
    CurrentSrTypeGuard(const CurrentSrTypeGuard&) = delete;
    CurrentSrTypeGuard& operator=(const CurrentSrTypeGuard&) = delete;

private:
    SrType m_saved;
};

// Adds the owner's write permission to a regular file that lacks it and leaves the other
// permissions as they are. A missing file is left to the save that follows, and errors are ignored
// here because that save reports its own result.
void makeOwnerWritable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!ec && fs::is_regular_file(status) &&
        (status.permissions() & fs::perms::owner_write) == fs::perms::none)
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

} // namespace

// Gives each type its full dictionary, so columnsOf has lists to return before anything is loaded.
AppConfig::AppConfig() {
    resetColumns();
}

std::string AppConfig::defaultPath() {
    // The name is appended without a separator, so configFolder() has to end with one.
    return configFolder() + "velora_conf.xml";
}

bool AppConfig::load(const std::string& path) {
    try {
        // Remembered before anything can fail, so after a failed load, as on a first start without
        // a file, save still knows where to write.
        m_path = path;
        if (path.size() > kMaxPathLength || !m_document.load(path)) {
            // Only the columns go back to their defaults; the other settings keep the values they
            // had.
            resetColumns();
            return false;
        }
        return readDocument();
    } catch (...) {
        return false;
    }
}

// Works like load but leaves m_path alone: a later save goes to the path of an earlier load and
// fails if there was none.
bool AppConfig::loadText(const std::string& text) {
    try {
        if (!m_document.loadXML(text)) {
            resetColumns();
            return false;
        }
        return readDocument();
    } catch (...) {
        return false;
    }
}

// Clears the lists first, so a second load replaces the nodes and names instead of adding to them.
// The own title, port and timeout are not cleared and keep their value when the new document does
// not give one.
bool AppConfig::readDocument() {
    m_nodes.clear();
    m_systemNames.clear();
    m_exportUnits = UnitChoice();
    m_exportUnitTexts.clear();
    m_survey = Survey();
    m_registryConnection.clear();
    const XmlNode root = m_document.documentElement();
    if (const XmlNode parameters = root.select("Velora_param"))
        readParameters(parameters);
    if (const XmlNode remotes = root.select("Remote_PACS"))
        readNodes(remotes);
    // Called even without the element, because each type then falls back to its full dictionary.
    // It runs after readParameters, so the type selected by Last_SRType is the one its guard saves
    // and restores.
    readColumns(root.select("Display_Volumn"));
    if (const XmlNode units = root.select("Export_Units"))
        readExportUnits(units);
    if (const XmlNode survey = root.select("Survey"))
        readSurvey(survey);
    if (const XmlNode registry = root.select("Registry"))
        m_registryConnection = registry.attribute("Connection");
    const XmlNode systems = root.select("System_Name");
    // Only the values are taken, in the order of the attributes; the names Name0, Name1 and so on
    // are not looked at.
    for (std::string& name : systems.attributeValues())
        if (!name.empty())
            m_systemNames.push_back(std::move(name));
    return true;
}

void AppConfig::readParameters(const XmlNode& parameters) {
    if (std::string title = parameters.attribute("AE_Title"); !title.empty()) {
        // Blanks around a title are not part of it (peers send it trimmed);
        // a longer title makes every peer reject the association.
        const std::string_view trimmed = trim(title);
        // The length is measured without the outer blanks, so " VELORA " counts as 6 characters
        // and is accepted.
        if (trimmed.size() > kMaxAeTitleLength)
            writeLog(1, "Configuration: own AE title '%s' is longer than %zu characters, keeping '%s'\n",
                     title.c_str(), kMaxAeTitleLength, m_ownAeTitle.c_str());
        else if (trimmed.empty())
            writeLog(1, "Configuration: own AE title is blank, keeping '%s'\n", m_ownAeTitle.c_str());
        else
            m_ownAeTitle = std::string(trimmed);
    }
    if (std::string port = parameters.attribute("IP_Port"); !port.empty()) {
        const int value = leadingInt(port);
        // An unusable number leaves the previous port: "104" is taken, "0" and "70000" are not.
        // The text itself is stored, and ownPort turns it into a number when asked.
        if (value >= 1 && value <= 65535)
            m_ownPort = std::move(port);
    }
    // Stored without a check; timeoutSeconds tests the range each time it is read.
    if (std::string timeout = parameters.attribute("Time_out"); !timeout.empty())
        m_timeout = std::move(timeout);
    if (const std::string trace = parameters.attribute("Full_Trace"); !trace.empty())
        setFullTrace(leadingInt(trace));
    // Unlike the title or the port, a missing limit does not keep the earlier value but goes back
    // to its default.
    const std::string total = parameters.attribute("Max_Associations");
    const std::string perPeer = parameters.attribute("Max_Peer_Associations");
    setAssociationLimits(total.empty() ? kDefaultMaxAssociations : leadingInt(total),
                         perPeer.empty() ? kDefaultMaxPeerAssociations : leadingInt(perPeer));
    if (std::string last = parameters.attribute("Last_SRType"); !last.empty()) {
        const SrType type = FindSrTypeByReportedName(last);
        // A name that matches no type leaves the current type as it is, yet the text is kept and
        // written back by build.
        if (type != SrType::None)
            SelectSrType(type);
        m_lastSrType = std::move(last);
    }
    const std::string characterSet = parameters.attribute("Spec_Char_Set");
    // Replaced by each load that finds the parameters element; without the attribute it is ISO_IR
    // 100, the DICOM term for Latin-1.
    m_characterSet = characterSet.empty() ? "ISO_IR 100" : characterSet;
}

// The name of a child element is the name of the node. A node with one field longer than 16
// characters is left out as a whole; a dotted IPv4 address needs 15 at most.
void AppConfig::readNodes(const XmlNode& remotes) {
    constexpr std::size_t kMaxFieldLength = 16;
    for (XmlNode child = remotes.firstChild(); child; child = child.nextSibling()) {
        // Text and comments between the elements are children too and are passed over.
        if (!child.isElement())
            continue;
        const std::string fields[] = {child.elementName(), child.attribute("AE_Title"),
                                      child.attribute("IP_Addr"), child.attribute("IP_Port")};
        if (std::any_of(std::begin(fields), std::end(fields),
                        [](const std::string& field) { return field.size() > kMaxFieldLength; }))
            continue;
        // An empty field is refused by its setter and stays empty.
        DicomNode node;
        node.setName(fields[0]);
        node.setAeTitle(fields[1]);
        node.setIpAddress(fields[2]);
        node.setPort(fields[3]);
        m_nodes.push_back(node);
    }
}

// Fills the list of each type with the labels from its element. m_columnSets must already have one
// entry per type, which the constructor sees to through resetColumns.
void AppConfig::readColumns(const XmlNode& display) {
    const CurrentSrTypeGuard guard;
    for (int t = 0; t < GetSrTypeCount(); ++t) {
        const SrType type = srTypeAt(t);
        // Must come before the labels are looked up: the same label would otherwise be searched in
        // the dictionary of another type.
        SelectSrType(type);
        AttributeList& columns = m_columnSets[static_cast<std::size_t>(t)];
        columns.RemoveAll();
        columns.SetSrType(type);
        const XmlNode set = display.select(elementNameOf(GetSrTypeReportedName(t)));
        // The order of the attributes is the order of the columns; their names play no part.
        for (const std::string& label : set.attributeValues())
            if (!label.empty())
                columns.Add(FindAttributeByName(label, AnyKind));
        // No element, or one without labels, means all columns of the type, so a type does not end
        // up with an empty list for want of settings.
        if (columns.GetCount() == 0)
            columns.AssignDictionary(type);
    }
}

// m_exportUnits was reset by readDocument, so a dimension that is not named, or whose unit is
// refused, keeps its default.
void AppConfig::readExportUnits(const XmlNode& units) {
    for (std::size_t i = 0; i < kUnitDimensionCount; ++i) {
        const auto dimension = static_cast<UnitDimension>(i);
        if (dimension == UnitDimension::None || dimension == UnitDimension::Count)
            continue;
        const char* name = UnitTable::DimensionName(dimension);
        const std::string spelling = units.attribute(name);
        if (spelling.empty())
            continue;
        // Only an accepted spelling is remembered, and in the user's own wording, so build writes
        // back just the units that were chosen and as they were typed.
        if (m_exportUnits.set(dimension, spelling))
            m_exportUnitTexts.emplace_back(name, spelling);
        else
            writeLog(1, "Configuration: '%s' is no unit of %s, keeping %s\n", spelling.c_str(), name,
                     m_exportUnits.of(dimension).symbol);
    }
}

// Works on a fresh Survey made by readDocument, so whatever is absent or refused stays at its
// default.
void AppConfig::readSurvey(const XmlNode& survey) {
    // Set even for an element without attributes, so that writeSurvey keeps the element in the
    // file.
    m_survey.present = true;
    if (const std::string zero = survey.attribute("Exclude_Zero"); !zero.empty())
        m_survey.excludeZero = leadingInt(zero) != 0;
    if (const std::string band = survey.attribute("Thickness_Band"); !band.empty()) {
        const int millimetres = leadingInt(band);
        // "20" is taken; "0" and "150" are logged and leave the band unchanged.
        if (millimetres >= 1 && millimetres <= 100)
            m_survey.thicknessBand = millimetres;
        else
            writeLog(1, "Configuration: thickness band '%s' is not 1 to 100 mm, keeping %g\n", band.c_str(),
                     m_survey.thicknessBand);
    }
    // Needs no test for empty text: empty means that no file of reference levels is named.
    m_survey.referenceLevels = survey.attribute("Reference_Levels");
    if (const std::string scanner = survey.attribute("Group_By_Scanner"); !scanner.empty())
        m_survey.byScanner = leadingInt(scanner) != 0;
    if (const std::string age = survey.attribute("Group_By_Age"); !age.empty())
        m_survey.byAge = leadingInt(age) != 0;
    if (const std::string bands = survey.attribute("Age_Bands"); !bands.empty()) {
        // "0,1,5,10,15": rising lower bounds in years.
        std::vector<double> lower;
        bool valid = true;
        std::size_t start = 0;
        // The <= lets a trailing comma produce one more, empty field, which from_chars then
        // refuses, so "0,1," is invalid as a whole.
        while (valid && start <= bands.size()) {
            // For the last field find returns npos, which min turns into the end of the text.
            // "0,1,5" has length 5: the fields end at 1, 3 and 5, and start then becomes 6 and
            // ends the loop.
            const std::size_t end = std::min(bands.find(',', start), bands.size());
            const std::string_view field = trim(std::string_view(bands).substr(start, end - start));
            double value = 0;
            const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
            // The number has to fill the whole field and exceed the one before it: "5y" fails, and
            // so does the second 5 in "0,5,5". The range test also refuses nan and inf, which
            // from_chars would read.
            valid = error == std::errc() && stop == field.data() + field.size() && value >= 0 &&
                    value <= 150 && (lower.empty() || value > lower.back());
            // A refused value is added as well, but the whole list is then dropped below.
            lower.push_back(value);
            start = end + 1;
        }
        if (valid && !lower.empty())
            m_survey.ageBands = std::move(lower);
        else
            writeLog(
                1, "Configuration: age bands '%s' are not rising years from 0 to 150, keeping the defaults\n",
                bands.c_str());
    }
    for (XmlNode child = survey.firstChild(); child; child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        // Both kinds of element may occur any number of times and keep their order. A patient
        // without an ID and a match that lacks its pattern or examination are skipped.
        if (child.elementName() == "Test_Patient") {
            if (std::string id = child.attribute("ID"); !id.empty())
                m_survey.testPatients.push_back(std::move(id));
        } else if (child.elementName() == "Reference_Match") {
            std::string pattern = child.attribute("Pattern"), examination = child.attribute("Examination");
            if (!pattern.empty() && !examination.empty())
                m_survey.referenceMatches.emplace_back(std::move(pattern), std::move(examination));
        }
    }
}

// Returns true without writing when no survey was read, so a file without the element stays
// without it. False means that an element or attribute could not be added, which makes build fail.
bool AppConfig::writeSurvey(XmlNode& root) const {
    if (!m_survey.present)
        return true;
    XmlNode survey = root.addChildElement(-1, "Survey");
    if (!survey || !survey.setAttribute("Exclude_Zero", m_survey.excludeZero ? "1" : "0"))
        return false;
    char band[32];
    // %g leaves out trailing zeros, so 20 is written as "20" and can be read back by readSurvey.
    std::snprintf(band, sizeof band, "%g", m_survey.thicknessBand);
    if (!survey.setAttribute("Thickness_Band", band))
        return false;
    if (!m_survey.referenceLevels.empty() &&
        !survey.setAttribute("Reference_Levels", m_survey.referenceLevels))
        return false;
    if (m_survey.byScanner && !survey.setAttribute("Group_By_Scanner", "1"))
        return false;
    if (m_survey.byAge && !survey.setAttribute("Group_By_Age", "1"))
        return false;
    // A new Survey holds the defaults; age bands equal to them are not written, and the others are
    // joined to a text such as "0,1,5", the form that readSurvey splits.
    if (m_survey.ageBands != Survey().ageBands) {
        std::string bands;
        for (const double lower : m_survey.ageBands) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", lower);
            bands += (bands.empty() ? "" : ",") + std::string(text);
        }
        if (!survey.setAttribute("Age_Bands", bands))
            return false;
    }
    for (const std::string& id : m_survey.testPatients) {
        XmlNode element = survey.addChildElement(-1, "Test_Patient");
        if (!element || !element.setAttribute("ID", id))
            return false;
    }
    for (const auto& [pattern, examination] : m_survey.referenceMatches) {
        XmlNode element = survey.addChildElement(-1, "Reference_Match");
        if (!element || !element.setAttribute("Pattern", pattern) ||
            !element.setAttribute("Examination", examination))
            return false;
    }
    return true;
}

// Empty when no file is named. A relative name counts from the folder of the configuration file:
// with "conf/velora_conf.xml" loaded, "levels.csv" becomes "conf/levels.csv". With no path loaded
// the name is returned as given.
std::string AppConfig::referenceLevelsPath() const {
    namespace fs = std::filesystem;
    if (m_survey.referenceLevels.empty())
        return {};
    const fs::path file(m_survey.referenceLevels);
    if (file.is_absolute() || m_path.empty())
        return file.string();
    return (fs::path(m_path).parent_path() / file).string();
}

bool AppConfig::save() {
    try {
        // The document is built completely before the file is touched, so a failed build leaves
        // the file on disk as it was.
        if (m_path.empty() || !build())
            return false;
        makeOwnerWritable(m_path);
        return m_document.save(m_path);
    } catch (...) {
        return false;
    }
}

// Starts from an empty root, so nothing of the document loaded before remains. It is not const,
// since it also tidies the title, port and timeout members. False can leave the document half
// built; save then does not write it.
bool AppConfig::build() {
    if (!m_document.loadXML("<root></root>"))
        return false;
    XmlNode root = m_document.documentElement();

    removeSpaces(m_ownAeTitle);
    removeSpaces(m_ownPort);
    if (m_timeout.empty())
        m_timeout = std::to_string(kDefaultTimeout);
    XmlNode parameters = root.addChildElement(-1, "Velora_param");
    // The trace level comes from the process-wide value, not from a member, so a change made
    // through setFullTrace is stored as well.
    if (!parameters.setAttribute("AE_Title", m_ownAeTitle) ||
        !parameters.setAttribute("IP_Port", m_ownPort) || !parameters.setAttribute("Time_out", m_timeout) ||
        !parameters.setAttribute("Full_Trace", std::to_string(fullTrace())))
        return false;
    // Written only when set otherwise: most files never name them.
    if (maxAssociations() != kDefaultMaxAssociations &&
        !parameters.setAttribute("Max_Associations", std::to_string(maxAssociations())))
        return false;
    // Compared with the limit that setAssociationLimits would give without the attribute, so the
    // file only names a value that differs from that.
    if (maxPeerAssociations() != std::min(kDefaultMaxPeerAssociations, maxAssociations()) &&
        !parameters.setAttribute("Max_Peer_Associations", std::to_string(maxPeerAssociations())))
        return false;
    if (!m_lastSrType.empty() && !parameters.setAttribute("Last_SRType", m_lastSrType))
        return false;
    if (!m_characterSet.empty() && !parameters.setAttribute("Spec_Char_Set", m_characterSet))
        return false;

    if (!m_nodes.empty()) {
        XmlNode remotes = root.addChildElement(-1, "Remote_PACS");
        for (const DicomNode& node : m_nodes) {
            // A node name that is no valid XML name cannot be stored.
            XmlNode element = remotes.addChildElement(-1, node.name());
            // An attribute that cannot be set, as on an element that was not created, fails the
            // whole build, so save does not write a file that lacks a node.
            if (!element.setAttribute("AE_Title", node.aeTitle()) ||
                !element.setAttribute("IP_Addr", node.ipAddress()) ||
                !element.setAttribute("IP_Port", node.port()))
                return false;
        }
    }

    XmlNode display = root.addChildElement(-1, "Display_Volumn");
    if (!display)
        return false;
    for (const AttributeList& columns : m_columnSets) {
        // The SR type's name becomes the element's name, so a list whose type has no reported name
        // cannot be stored and is skipped.
        const std::string reportedName = GetReportedNameOf(columns.GetSrType());
        if (reportedName.empty())
            continue;
        XmlNode set = display.addChildElement(-1, elementNameOf(reportedName));
        if (!set)
            return false;
        // Attribute names must be unique within an element, hence the number: Display0, Display1
        // and so on. The label is what readColumns looks up again.
        for (int i = 0; i < columns.GetCount(); ++i)
            if (!set.setAttribute("Display" + std::to_string(i), columns.GetAt(i)->GetLabel()))
                return false;
    }

    if (!m_exportUnitTexts.empty()) {
        XmlNode units = root.addChildElement(-1, "Export_Units");
        if (!units)
            return false;
        for (const auto& [name, spelling] : m_exportUnitTexts)
            if (!units.setAttribute(name, spelling))
                return false;
    }

    if (!writeSurvey(root))
        return false;

    if (!m_registryConnection.empty()) {
        XmlNode registry = root.addChildElement(-1, "Registry");
        if (!registry || !registry.setAttribute("Connection", m_registryConnection))
            return false;
    }

    if (!m_systemNames.empty()) {
        XmlNode systems = root.addChildElement(-1, "System_Name");
        if (!systems)
            return false;
        // Counts only the names written, because an empty one stops before the increment: "A", "",
        // "B" give Name0 and Name1 without a gap.
        int written = 0;
        for (const std::string& name : m_systemNames)
            if (!name.empty() && !systems.setAttribute("Name" + std::to_string(written++), name))
                return false;
    }
    return true;
}

// Outer blanks are removed and a blank title is refused, in which case the earlier one stays.
bool AppConfig::setOwnAeTitle(const std::string& title) {
    const std::string_view trimmed = trim(title);
    if (trimmed.empty())
        return false;
    m_ownAeTitle = std::string(trimmed);
    return true;
}

int AppConfig::ownPort() const {
    return leadingInt(m_ownPort);
}

bool AppConfig::setOwnPort(int port) {
    // The same range as in readParameters, so a port set here is accepted again at the next load.
    if (port < 1 || port > 65535)
        return false;
    m_ownPort = std::to_string(port);
    return true;
}

int AppConfig::timeoutSeconds() const {
    const int seconds = leadingInt(m_timeout);
    // "600" gives 600 and "601" gives 5; the stored text is not changed by this.
    return seconds >= 1 && seconds <= kMaxTimeout ? seconds : kDefaultTimeout;
}

int AppConfig::fullTrace() {
    return g_fullTrace.load();
}

void AppConfig::setFullTrace(int value) {
    g_fullTrace.store(value);
}

int AppConfig::maxAssociations() {
    return g_maxAssociations.load();
}

int AppConfig::maxPeerAssociations() {
    return g_maxPeerAssociations.load();
}

// A total outside 1 to 64 becomes the default, not the nearest bound, so 100 does not turn into
// 64. The limit per peer needs no upper bound of its own, since it is cut to the total: 4 and 10
// give 4 and 4.
void AppConfig::setAssociationLimits(int total, int perPeer) {
    if (total < 1 || total > kMaxAssociationsLimit)
        total = kDefaultMaxAssociations;
    if (perPeer < 1)
        perPeer = kDefaultMaxPeerAssociations;
    g_maxAssociations.store(total);
    g_maxPeerAssociations.store(std::min(perPeer, total));
}

// Only stores the name for the next save; the current type is not switched here.
bool AppConfig::setLastSrType(const std::string& reportedName) {
    if (reportedName.empty())
        return false;
    m_lastSrType = reportedName;
    return true;
}

// Names are compared exactly, and with duplicates the first node is found. The pointer leads into
// m_nodes, so do not keep it across addNode or a load, which can move or remove the nodes.
const DicomNode* AppConfig::findNode(const std::string& name) const {
    if (name.empty())
        return nullptr;
    const auto found = std::find_if(m_nodes.begin(), m_nodes.end(),
                                    [&](const DicomNode& node) { return node.name() == name; });
    return found != m_nodes.end() ? &*found : nullptr;
}

bool AppConfig::addNode(const DicomNode* node) {
    if (!node)
        return false;
    // Stores a copy, so the caller keeps its own node. Names already present are not looked for,
    // and the file changes only with save.
    m_nodes.push_back(*node);
    return true;
}

const AttributeList& AppConfig::columnsOf(SrType type) const {
    // The result is a reference, so the answer for an unknown type must outlive the call. The
    // static list is made once, is empty and carries the type None.
    static const AttributeList kNone = [] {
        AttributeList none;
        none.SetSrType(SrType::None);
        return none;
    }();
    for (const AttributeList& columns : m_columnSets)
        if (columns.GetSrType() == type)
            return columns;
    return kNone;
}

bool AppConfig::setColumns(SrType type, const AttributeList& columns) {
    for (AttributeList& set : m_columnSets)
        if (set.GetSrType() == type) {
            // The copy may bring the type of the source list with it, so the type is set again
            // afterwards; columnsOf and build find a list by that type.
            set.CopyFrom(columns);
            set.SetSrType(type);
            return true;
        }
    return false;
}

void AppConfig::resetColumns() {
    // Sized before the loop, since both this loop and readColumns index the vector by type without
    // a check.
    m_columnSets.resize(static_cast<std::size_t>(GetSrTypeCount()));
    for (int t = 0; t < GetSrTypeCount(); ++t)
        m_columnSets[static_cast<std::size_t>(t)].AssignDictionary(srTypeAt(t));
}

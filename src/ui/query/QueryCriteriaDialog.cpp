/*
 * Runs one form for searching, importing and opening a registry, with the controls that a mode
 * does not use hidden rather than left out. The constructor builds the controls, loads the last
 * accepted criteria and the serial history, and then fills the form from them. Edits stay in the
 * controls until accept copies them into m_criteria, checks the type, the dates and the ranges in
 * turn, and closes the dialog only when all of them pass. The last criteria and the last import
 * folder are process-wide, shared by dialogs of every mode.
 */
#include "ui/query/QueryCriteriaDialog.h"

#include "config/AppConfig.h"
#include "dose/SrType.h"
#include "shell/AppFolders.h"
#include "shell/StringTable.h"
#include "ui/prompts/UiPrompts.h"
#include "ui/query/DateEdit.h"
#include "ui/query/LimitRangeEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <iterator>
#include <optional>

namespace {

constexpr int kNoNodeConfigured = 117;
constexpr int kStudyRangeInvalid = 57346;
constexpr int kSelectSrType = 57367;
constexpr int kBirthRangeInvalid = 57371;
constexpr int kImportFilesCaption = 32786;
// Counted back from today: on the 10th a search starts at the 4th, seven days with today included.
constexpr int kDefaultStudyDays = 6;

// These texts are stored in the criteria and found again by exact comparison in selectText, so
// they are not translated. The first entry is what fillControls selects by default.
const char* const kGenders[] = {"All", "Male & Female", "Male", "Female", "Other"};
// The empty first entry stands for no organ: storeControls then leaves the body parts empty.
// applySrTypeChange relies on it being at index 0.
const char* const kOrgans[] = {"",       "Head",     "Neck",   "Shoulder",    "Thorax",    "Abdomen",
                               "Pelvis", "Spine",    "Osteo",  "Extremities", "AngioHead", "AngioBody",
                               "Runoff", "PerfBody", "Cardio", "Respiratory"};

// Never written to disk; lives until the process ends.
std::optional<QueryCriteria>& lastAcceptedStore() {
    static std::optional<QueryCriteria> criteria;
    return criteria;
}

QString& lastFolderStore() {
    static QString folder;
    return folder;
}

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

// The criteria's texts are in the application's 8-bit code page.
QString fromCodePage(const std::string& value) {
    return QString::fromLocal8Bit(value.c_str());
}
std::string toCodePage(const QString& value) {
    return value.toLocal8Bit().toStdString();
}

// The record can unset a birth date only by a reset, so everything else is carried over.
QueryCriteria withoutBirthDates(const QueryCriteria& from) {
    // Starts from a new record, so a criterion that is not copied here falls back to its default
    // each time accept runs. A field added to QueryCriteria needs its line here too.
    QueryCriteria copy;
    copy.systemNames() = from.systemNames();
    copy.bodyParts() = from.bodyParts();
    copy.setGender(from.gender());
    copy.setDicomNode(from.dicomNode());
    copy.setPatientId(from.patientId());
    copy.setSerialNumber(from.serialNumber());
    copy.setPerformingPhysician(from.performingPhysician());
    copy.setStudyDescription(from.studyDescription());
    copy.setSpecificCharacterSet(from.specificCharacterSet());
    copy.setStudyDateFrom(from.studyDateFrom());
    copy.setStudyDateTo(from.studyDateTo());
    copy.setIncludeTopogram(from.includeTopogram());
    for (auto which : {QueryCriteria::Limit::WeightFrom, QueryCriteria::Limit::WeightTo,
                       QueryCriteria::Limit::AgeFrom, QueryCriteria::Limit::AgeTo})
        copy.setLimit(which, from.limit(which));
    return copy;
}

// Without an exact match the box keeps its selection. A stored node that is no longer configured
// therefore leaves the first node selected in a search.
void selectText(QComboBox* box, const QString& value) {
    if (const int index = box->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive); index >= 0)
        box->setCurrentIndex(index);
}

QComboBox* editableCombo(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    // Enter belongs to the dialog, not to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

} // namespace

QueryCriteriaDialog::QueryCriteriaDialog(Mode mode, const AppConfig& config, QWidget* parent,
                                         std::string historyPath)
    : QDialog(parent), m_mode(mode), m_config(config),
      m_history(historyPath.empty() ? configFolder() + "temp.xml" : std::move(historyPath)) {
    setWindowTitle(tr("Query Criteria"));
    buildControls();

    if (m_mode == Mode::Search) {
        const QDate from = QDate::currentDate().addDays(-kDefaultStudyDays);
        m_criteria.setStudyDateFrom(CalendarDate{from.year(), from.month(), from.day()});
    }
    // Has to come before fillControls, which shows the dates and, in a search, the other fields
    // from m_criteria.
    if (const auto& last = lastAcceptedStore())
        m_criteria.assign(*last);
    // The result is not needed: a missing file gives an empty history, as on a first run. The
    // entries must be loaded before fillControls puts them into the serial number list.
    m_history.load();
    fillControls();
}

// The pointer leads straight into the shared store: a later acceptance changes the criteria behind
// it, and forgetLastAccepted ends their life.
const QueryCriteria* QueryCriteriaDialog::lastAccepted() {
    const auto& last = lastAcceptedStore();
    return last ? &*last : nullptr;
}

void QueryCriteriaDialog::forgetLastAccepted() {
    lastAcceptedStore().reset();
}

QString QueryCriteriaDialog::lastImportFolder() {
    return lastFolderStore();
}

// The report type is not part of m_criteria, so it is read from the control, which still holds the
// choice after the dialog has closed.
std::string QueryCriteriaDialog::srTypeShortName() const {
    return toCodePage(m_srType->currentText());
}

// Creates the controls of every mode, so the other methods can use any of them without a null
// check. The lists stay empty and the action button has no text until fillControls and
// applySrTypeChange supply them.
void QueryCriteriaDialog::buildControls() {
    m_srType = new QComboBox(this);
    m_srType->setObjectName(QStringLiteral("srType"));
    m_studyFrom = new DateEdit(DateEdit::BareYear::Refused, this);
    m_studyFrom->setObjectName(QStringLiteral("studyDateFrom"));
    m_studyTo = new DateEdit(DateEdit::BareYear::Refused, this);
    m_studyTo->setObjectName(QStringLiteral("studyDateTo"));
    m_birthFrom = new DateEdit(DateEdit::BareYear::FirstDay, this);
    m_birthFrom->setObjectName(QStringLiteral("birthDateFrom"));
    m_birthTo = new DateEdit(DateEdit::BareYear::LastDay, this);
    m_birthTo->setObjectName(QStringLiteral("birthDateTo"));
    m_patientId = new QLineEdit(this);
    m_patientId->setObjectName(QStringLiteral("patientId"));
    m_physician = new QLineEdit(this);
    m_physician->setObjectName(QStringLiteral("performingPhysician"));
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("studyDescription"));
    m_systemName = editableCombo(this);
    m_systemName->setObjectName(QStringLiteral("systemName"));
    m_serialNumber = editableCombo(this);
    m_serialNumber->setObjectName(QStringLiteral("serialNumber"));
    m_gender = new QComboBox(this);
    m_gender->setObjectName(QStringLiteral("gender"));
    m_organ = new QComboBox(this);
    m_organ->setObjectName(QStringLiteral("organ"));
    m_weight = new LimitRangeEdit(QStringLiteral("weight"), QString(), this);
    m_age = new LimitRangeEdit(QStringLiteral("age"), QString(), this);
    m_node = new QComboBox(this);
    m_node->setObjectName(QStringLiteral("dicomNode"));
    m_importFrom = new QLineEdit(this);
    m_importFrom->setObjectName(QStringLiteral("importFrom"));
    m_importFrom->setReadOnly(true);
    m_select = new QPushButton(tr("&Select"), this);
    m_select->setObjectName(QStringLiteral("select"));
    m_registry = new QLineEdit(this);
    m_registry->setObjectName(QStringLiteral("registry"));
    // Set only here. Neither fillControls nor clear touches the field, so a location typed by the
    // user survives Clear.
    m_registry->setText(QString::fromStdString(m_config.registryConnection()));
    m_registry->setPlaceholderText(tr("registry.sqlite in the data folder"));
    m_topogram = new QCheckBox(tr("Show &Topogram Data"), this);
    m_topogram->setObjectName(QStringLiteral("topogram"));
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("action"));
    m_action->setDefault(true);
    m_clear = new QPushButton(tr("&Clear"), this);
    m_clear->setObjectName(QStringLiteral("clear"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));

    auto* form = new QGridLayout;
    form->setColumnStretch(1, 1);
    int row = 0;
    // Adds one captioned row and returns the caption, so that a row used in some modes only can be
    // hidden together with its label. When a layout is given it takes the field's place in the
    // grid, and the field serves only as the target of the caption's access key.
    const auto addRow = [&](const QString& label, QWidget* field, QLayout* fieldLayout = nullptr) {
        auto* caption = new QLabel(label, this);
        caption->setBuddy(field);
        form->addWidget(caption, row, 0);
        if (fieldLayout)
            form->addLayout(fieldLayout, row, 1);
        else
            form->addWidget(field, row, 1);
        ++row;
        return caption;
    };
    // The layout has no parent until addRow puts it into the form.
    const auto dateRange = [&](DateEdit* from, DateEdit* to) {
        auto* range = new QHBoxLayout;
        range->addWidget(new QLabel(tr("From"), this));
        range->addWidget(from);
        range->addSpacing(8);
        range->addWidget(new QLabel(tr("To"), this));
        range->addWidget(to);
        range->addStretch(1);
        return range;
    };
    addRow(tr("&Procedure Reported:"), m_srType);
    addRow(tr("Study &Date:"), m_studyFrom, dateRange(m_studyFrom, m_studyTo));
    addRow(tr("Patient &Birth Date:"), m_birthFrom, dateRange(m_birthFrom, m_birthTo));
    addRow(tr("P&atient ID:"), m_patientId);
    addRow(tr("Performing P&hysician:"), m_physician);
    addRow(tr("Study D&escription:"), m_description);
    addRow(tr("S&ystem Name:"), m_systemName);
    addRow(tr("Serial N&umber:"), m_serialNumber);
    addRow(tr("&Gender:"), m_gender);
    addRow(tr("&Organ Characteristic:"), m_organ);
    m_weightLabel = addRow(tr("Patient &Weight (kg):"), m_weight);
    m_ageLabel = addRow(tr("Patient Age (yea&rs):"), m_age);
    // The access key goes to a field that takes focus itself.
    m_weightLabel->setBuddy(m_weight->fromEdit());
    m_ageLabel->setBuddy(m_age->fromEdit());
    m_nodeLabel = addRow(tr("DICOM &Node:"), m_node);
    auto* importRow = new QHBoxLayout;
    importRow->addWidget(m_importFrom, 1);
    importRow->addWidget(m_select);
    m_importLabel = addRow(tr("Import &from:"), m_importFrom, importRow);
    m_registryLabel = addRow(tr("Reg&istry:"), m_registry);
    form->addWidget(m_topogram, row++, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_action);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // The dialog follows its size hint and cannot be resized by hand, so it adapts to the rows
    // that the mode shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(480);

    // Lists the controls of all modes; Tab passes over the hidden and disabled ones.
    QWidget* order[] = {m_srType,    m_studyFrom, m_studyTo,     m_birthFrom,  m_birthTo,
                        m_patientId, m_physician, m_description, m_systemName, m_serialNumber,
                        m_gender,    m_organ,     m_node,        m_importFrom, m_select,
                        m_registry,  m_topogram,  m_action,      m_clear,      m_cancel};
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The four bounds between the organ and the node.
    QWidget* ranges[] = {m_organ,           m_weight->fromEdit(), m_weight->toEdit(),
                         m_age->fromEdit(), m_age->toEdit(),      m_node};
    // Must follow the loop above, which links the organ directly to the node; this chain then
    // opens that link and puts the bounds in between.
    for (std::size_t i = 1; i < std::size(ranges); ++i)
        setTabOrder(ranges[i - 1], ranges[i]);

    // Connected before the first fillControls, which therefore blocks the signal while it refills
    // the type list.
    connect(m_srType, &QComboBox::currentIndexChanged, this, &QueryCriteriaDialog::applySrTypeChange);
    // An import needs files: the button follows the field, which selectFiles fills and clear
    // empties. A registry has no files to wait for.
    connect(m_importFrom, &QLineEdit::textChanged, this, [this](const QString& files) {
        m_action->setEnabled(m_mode == Mode::Registry || !files.isEmpty());
    });
    connect(m_select, &QPushButton::clicked, this, &QueryCriteriaDialog::selectFiles);
    connect(m_action, &QPushButton::clicked, this, &QueryCriteriaDialog::accept);
    connect(m_clear, &QPushButton::clicked, this, &QueryCriteriaDialog::clear);
    connect(m_cancel, &QPushButton::clicked, this, &QueryCriteriaDialog::reject);
}

// Runs at construction and again on clear, so every list is emptied before it is filled; otherwise
// each Clear would double the entries. It also puts the report type back to the current one.
void QueryCriteriaDialog::fillControls() {
    {
        // The type change runs once, below, with every list in place.
        const QSignalBlocker blocker(m_srType);
        m_srType->clear();
        for (int i = 0; i < GetSrTypeCount(); ++i)
            m_srType->addItem(QString::fromStdString(GetSrTypeShortName(i)));
        // A current type that is not in the list gives index -1 and a blank box, which accept
        // refuses.
        m_srType->setCurrentIndex(
            m_srType->findText(QString::fromStdString(GetShortNameOf(GetCurrentSrType()))));
    }
    m_organ->clear();
    m_gender->clear();
    m_node->clear();
    m_serialNumber->clear();
    m_systemName->clear();
    m_patientId->clear();
    m_physician->clear();
    m_description->clear();
    m_weight->clear();
    m_age->clear();
    m_topogram->setChecked(false);
    // Called by hand because the signal was blocked. It fills the system names and sets which
    // controls are enabled, which showCriteria tests further down. The organ list is still empty
    // at this point.
    applySrTypeChange();

    m_studyFrom->setDate(m_criteria.studyDateFrom());
    m_studyTo->setDate(m_criteria.studyDateTo());
    m_birthFrom->setDate(m_criteria.birthDateFrom());
    m_birthTo->setDate(m_criteria.birthDateTo());

    // Adding the first item to an empty, non-editable combo box selects it, so the organ starts at
    // its blank entry.
    for (const char* organ : kOrgans)
        m_organ->addItem(QString::fromUtf8(organ));
    for (const char* gender : kGenders)
        m_gender->addItem(QString::fromUtf8(gender));
    m_gender->setCurrentIndex(0);
    for (const DicomNode& node : m_config.nodes())
        m_node->addItem(fromCodePage(node.name()));
    // Undoes the automatic selection of the first item. Outside a search the box stays like this,
    // so its text is empty and storeControls records no node.
    m_node->setCurrentIndex(-1);
    for (const std::string& serial : m_history.entries())
        m_serialNumber->addItem(fromCodePage(serial));
    m_serialNumber->setCurrentIndex(-1);
    m_serialNumber->setEditText(QString());

    // Also reached from the constructor, so the notice about missing nodes comes before the dialog
    // itself is shown, and again on each Clear.
    if (m_mode == Mode::Search) {
        if (m_node->count() == 0)
            UiPrompts::message(this, QMessageBox::Information, text(kNoNodeConfigured));
        else
            m_node->setCurrentIndex(0);
    } else {
        // Import starts disabled until files are chosen; later changes arrive through the
        // textChanged connection.
        m_action->setEnabled(m_mode == Mode::Registry || !m_importFrom->text().isEmpty());
        // Blanks the dates shown above, so that those of an earlier search do not silently narrow
        // an import or a registry selection. accept takes the dates from the fields, not from the
        // values still in m_criteria.
        m_studyFrom->clear();
        m_studyTo->clear();
        m_birthFrom->clear();
        m_birthTo->clear();
        return;
    }
    // A stored node marks criteria that came from a search or from clear. After an accepted import
    // the node is empty, so a new search shows only the dates and leaves the other fields at their
    // defaults.
    if (!m_criteria.dicomNode().empty())
        showCriteria();
}

// Reached in search mode only, since fillControls returns earlier for the others; this is why the
// weight and age ranges are not restored here. The dates are already in place.
void QueryCriteriaDialog::showCriteria() {
    selectText(m_node, fromCodePage(m_criteria.dicomNode()));
    selectText(m_gender, fromCodePage(m_criteria.gender()));
    // A type without organ, system name and topogram keeps them cleared.
    if (m_organ->isEnabled())
        selectText(m_organ, fromCodePage(m_criteria.bodyPartsText()));
    // Set as text instead of being selected, so a name missing from the configured list is shown
    // as well.
    if (m_systemName->isEnabled())
        m_systemName->setEditText(fromCodePage(m_criteria.systemNamesText()));
    if (m_topogram->isEnabled())
        m_topogram->setChecked(m_criteria.includeTopogram());
    m_patientId->setText(fromCodePage(m_criteria.patientId()));
    m_serialNumber->setEditText(fromCodePage(m_criteria.serialNumber()));
    m_physician->setText(fromCodePage(m_criteria.performingPhysician()));
    m_description->setText(fromCodePage(m_criteria.studyDescription()));
}

// Serves as the slot of the type list and as a step of fillControls. The first half depends on the
// mode alone, the second on the report type.
void QueryCriteriaDialog::applySrTypeChange() {
    const bool search = m_mode == Mode::Search;
    const bool import = m_mode == Mode::Import;
    const bool registry = m_mode == Mode::Registry;
    m_action->setText(search ? tr("&Search") : import ? tr("&Import") : tr("Ope&n"));
    m_nodeLabel->setVisible(search);
    m_node->setVisible(search);
    m_importLabel->setVisible(import);
    m_importFrom->setVisible(import);
    m_select->setVisible(import);
    m_registryLabel->setVisible(registry);
    m_registry->setVisible(registry);
    // The ranges act on the reports' own values, which only imported files have at hand.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_weightLabel, m_weight, m_ageLabel, m_age})
        widget->setVisible(!search);

    // An unknown type ends the method after the mode's part, leaving the type-dependent controls
    // as they were.
    const SrType type = FindSrTypeByShortName(toCodePage(m_srType->currentText()));
    if (type == SrType::None)
        return;
    // Every change of type discards the system name typed so far, also when the new type is CT.
    m_systemName->clear();
    const bool ct = type == SrType::Ct;
    if (ct) {
        for (const std::string& name : m_config.systemNames())
            if (!name.empty())
                m_systemName->addItem(fromCodePage(name));
        m_systemName->setCurrentIndex(-1);
        m_systemName->setEditText(QString());
    } else {
        // Organ, topogram and system name are emptied here, not just disabled: storeControls reads
        // them without asking whether they are enabled, so a leftover value would still restrict a
        // type that does not offer it. The count is 0 when fillControls calls this before adding
        // the organs.
        m_organ->setCurrentIndex(m_organ->count() > 0 ? 0 : -1);
        m_topogram->setChecked(false);
        m_systemName->setEditText(QString());
    }
    m_organ->setEnabled(ct);
    m_topogram->setEnabled(ct);
    m_systemName->setEnabled(ct);
}

// accept calls this ahead of its checks, so after a refusal m_criteria already holds the new
// texts. The shared last criteria stay untouched until everything has passed.
void QueryCriteriaDialog::storeControls() {
    const QString organ = m_organ->currentText().trimmed();
    const QString systemName = m_systemName->currentText().trimmed();
    // The list may still hold the organ of the last accepted criteria or of a refused attempt;
    // without clearing, push_back would add a second one.
    m_criteria.bodyParts().clear();
    if (!organ.isEmpty())
        m_criteria.bodyParts().push_back(toCodePage(organ));
    m_criteria.systemNames().clear();
    if (!systemName.isEmpty())
        m_criteria.systemNames().push_back(toCodePage(systemName));
    // Each setter keeps the field as it was when the text is over its capacity.
    m_criteria.setGender(toCodePage(m_gender->currentText().trimmed()));
    // Not trimmed, because showCriteria looks the node up again by its exact text.
    m_criteria.setDicomNode(toCodePage(m_node->currentText()));
    m_criteria.setIncludeTopogram(m_topogram->isChecked());
    m_criteria.setPatientId(toCodePage(m_patientId->text().trimmed()));
    m_criteria.setSerialNumber(toCodePage(m_serialNumber->currentText().trimmed()));
    m_criteria.setPerformingPhysician(toCodePage(m_physician->text().trimmed()));
    m_criteria.setStudyDescription(toCodePage(m_description->text().trimmed()));
}

bool QueryCriteriaDialog::refuse(int stringId, QWidget* focus) {
    return refuse(text(stringId), focus);
}

// focus must not be null. The result is false in every case, so that a check can refuse and fail
// in one statement.
bool QueryCriteriaDialog::refuse(const QString& message, QWidget* focus) {
    UiPrompts::message(this, QMessageBox::Warning, message);
    focus->setFocus(Qt::OtherFocusReason);
    return false;
}

// Checks the weight first, then the age, and stops at the first problem. When the age is refused,
// the weight limits have already been stored; the next attempt overwrites them.
bool QueryCriteriaDialog::storeRanges() {
    using Limit = QueryCriteria::Limit;
    const struct {
        LimitRangeEdit* edit;
        Limit from;
        Limit to;
        QString notANumber;
        QString inverted;
    } ranges[] = {
        {m_weight, Limit::WeightFrom, Limit::WeightTo, tr("The weight must be a number from 0 to 1000 kg."),
         tr("Weight range is invalid.")},
        {m_age, Limit::AgeFrom, Limit::AgeTo, tr("The age must be a number from 0 to 1000 years."),
         tr("Age range is invalid.")},
    };
    for (const auto& range : ranges) {
        // New for each range: a bound left empty must stay unset and not inherit the value of the
        // range before.
        std::optional<double> from;
        std::optional<double> to;
        QLineEdit* where = nullptr;
        // Search mode has no such fields: its ranges stay unset.
        const auto problem =
            m_mode != Mode::Search ? range.edit->read(from, to, &where) : LimitRangeEdit::Problem::None;
        // For either problem read has set where, so it can be used below without a check. A weight
        // of 80 to 60 leads to the from field, a bad to value to the to field.
        if (problem != LimitRangeEdit::Problem::None) {
            refuse(problem == LimitRangeEdit::Problem::Inverted ? range.inverted : range.notANumber, where);
            where->selectAll();
            return false;
        }
        // Stored even when unset, which removes limits that came with the last accepted criteria.
        // A search relies on this, since its user cannot see those fields.
        m_criteria.setLimit(range.from, from);
        m_criteria.setLimit(range.to, to);
    }
    return true;
}

// Each failed check returns before QDialog::accept, so the dialog stays open with the input as
// typed.
void QueryCriteriaDialog::accept() {
    storeControls();
    if (m_srType->currentText().isEmpty()) {
        refuse(kSelectSrType, m_srType);
        m_srType->showPopup();
        return;
    }

    m_criteria.setStudyDateFrom(m_studyFrom->date());
    m_criteria.setStudyDateTo(m_studyTo->date());
    // Drops a birth date left from the last accepted criteria or from a refused attempt. A field
    // that is now empty could not remove it, as the code below only sets dates that are present.
    m_criteria = withoutBirthDates(m_criteria);
    if (const OptionalDate from = m_birthFrom->date())
        m_criteria.setBirthDateFrom(from->text());
    if (const OptionalDate to = m_birthTo->date())
        m_criteria.setBirthDateTo(to->text());

    const auto& birthFrom = m_criteria.birthDateFrom();
    const auto& birthTo = m_criteria.birthDateTo();
    // A range open at either end is not compared, and equal dates pass: from 1 May to 1 May covers
    // one day. The birth dates are checked first, so their message appears first when both ranges
    // are inverted.
    if (birthFrom && birthTo && *birthFrom > *birthTo) {
        refuse(kBirthRangeInvalid, m_birthFrom);
        m_birthFrom->lineEdit()->selectAll();
        return;
    }
    const auto& studyFrom = m_criteria.studyDateFrom();
    const auto& studyTo = m_criteria.studyDateTo();
    if (studyFrom && studyTo && *studyFrom > *studyTo) {
        refuse(kStudyRangeInvalid, m_studyFrom);
        m_studyFrom->lineEdit()->selectAll();
        return;
    }
    // storeRanges has already shown the message and moved the focus.
    if (!storeRanges())
        return;

    // Hides the dialog and sets the result, but the code below still runs before exec returns to
    // the caller.
    QDialog::accept();
    if (auto& last = lastAcceptedStore())
        last->assign(m_criteria);
    else
        last = m_criteria;

    // An empty serial would use up one of the few places in the history.
    if (!m_criteria.serialNumber().empty()) {
        m_history.add(m_criteria.serialNumber());
        m_history.save(); // losing the history is no reason to stop a search
    }
}

// Blanks alone count as empty. The text is converted as UTF-8, matching how the configured value
// was put in, and not through the code page used for the criteria.
std::string QueryCriteriaDialog::registryLocation() const {
    return m_registry->text().trimmed().toStdString();
}

// Resets the criteria and the form but keeps the chosen node, the serial number history and the
// last accepted criteria.
void QueryCriteriaDialog::clear() {
    m_criteria.reset();
    m_criteria.setIncludeTopogram(false);
    // Must be read before fillControls rebuilds the node list. In a search the stored name makes
    // showCriteria select the node again: with nodes A and B and B chosen, B stays instead of
    // falling back to A.
    m_criteria.setDicomNode(toCodePage(m_node->currentText()));
    fillControls();
    if (m_mode == Mode::Import) {
        m_files.clear();
        // Emptying the field also disables Import through textChanged.
        m_importFrom->clear();
    }
}

void QueryCriteriaDialog::selectFiles() {
    m_files.clear();
    const QStringList chosen =
        UiPrompts::openFiles(this, tr("Dose SR Files (*)"), text(kImportFilesCaption), lastFolderStore());
    QString display;
    for (const QString& path : chosen) {
        m_files << path;
        // The folder is the part before the last slash, /data/sr for /data/sr/a.dcm, and is where
        // the next choice starts, in later dialogs too. With several files the last one decides.
        if (const qsizetype separator = path.lastIndexOf(QLatin1Char('/')); separator >= 0)
            lastFolderStore() = path.left(separator);
        // For display only, as in "a.dcm" "b.dcm"; the full paths are in m_files.
        display += QLatin1Char('"') + QFileInfo(path).fileName() + QStringLiteral("\" ");
    }
    // The field always shows what is held, so a cancelled choice leaves nothing to import.
    m_importFrom->setText(display);
}

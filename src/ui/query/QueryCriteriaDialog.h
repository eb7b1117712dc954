// The Query Criteria dialog: collects the criteria of one search on a DICOM
// node (search mode), of one import of SR files (import mode, which also
// has the patient's weight and age ranges) or of the reports to open from
// the dose registry (registry mode: the import's criteria and the registry's
// location), together with the report type, and remembers the last accepted
// criteria.
#pragma once

// moc cannot parse the C++20 <compare> that the criteria pull in.
#ifndef Q_MOC_RUN
#include "dose/QueryCriteria.h"
#endif
#include "ui/query/SerialNumberHistory.h"

#include <QDialog>
#include <QStringList>

#include <string>

class AppConfig;
class DateEdit;
class LimitRangeEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QueryCriteriaDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Search, Import, Registry };

    // [in] config: the loaded configuration (node list, system names); not
    //      owned, must outlive the dialog.
    // [in] historyPath: the serial-number history file; empty for temp.xml
    //      in configFolder().
    QueryCriteriaDialog(Mode mode, const AppConfig& config, QWidget* parent = nullptr,
                        std::string historyPath = {});

    // After exec() == QDialog::Accepted:
    // dicomNode() names the chosen node in search mode, empty in import mode.
    const QueryCriteria& criteria() const { return m_criteria; }
    // Import mode: full paths of the SR files chosen with Select.
    QStringList files() const { return m_files; }
    // Registry mode: the location given (a postgresql:// connection string or an SQLite file),
    // shown first as the configuration's; empty for the default file.
    std::string registryLocation() const;
    // The report type chosen, as GetShortNameOf gives it.
    std::string srTypeShortName() const;

    Mode mode() const { return m_mode; }
    const SerialNumberHistory& serialHistory() const { return m_history; }

    // The criteria of the last acceptance in this process; nullptr before the first.
    static const QueryCriteria* lastAccepted();
    // Forgets them (tests start each case from a fresh process state).
    static void forgetLastAccepted();
    // The folder of the files chosen last with Select; empty before the first choice.
    static QString lastImportFolder();

public slots:
    void accept() override;
    void clear();
    void selectFiles();

private:
    void buildControls();
    void fillControls();
    void applySrTypeChange();
    void showCriteria();
    // Texts, lists and switches of the controls into m_criteria (not the dates).
    void storeControls();
    bool refuse(int stringId, QWidget* focus);
    bool refuse(const QString& message, QWidget* focus);
    // Import mode: the weight and age fields into m_criteria; false after
    // refusing a bound that is no number or a range that is inverted.
    bool storeRanges();

    Mode m_mode;
    const AppConfig& m_config;
    QueryCriteria m_criteria;
    SerialNumberHistory m_history;
    QStringList m_files;

    // Controls, owned by the dialog through Qt's parent chain.
    QComboBox* m_srType = nullptr;
    DateEdit* m_studyFrom = nullptr;
    DateEdit* m_studyTo = nullptr;
    DateEdit* m_birthFrom = nullptr;
    DateEdit* m_birthTo = nullptr;
    QLineEdit* m_patientId = nullptr;
    QLineEdit* m_physician = nullptr;
    QLineEdit* m_description = nullptr;
    QComboBox* m_systemName = nullptr;
    QComboBox* m_serialNumber = nullptr;
    QComboBox* m_gender = nullptr;
    QComboBox* m_organ = nullptr;
    QLabel* m_weightLabel = nullptr;
    LimitRangeEdit* m_weight = nullptr;
    QLabel* m_ageLabel = nullptr;
    LimitRangeEdit* m_age = nullptr;
    QLabel* m_nodeLabel = nullptr;
    QComboBox* m_node = nullptr;
    QLabel* m_importLabel = nullptr;
    QLineEdit* m_importFrom = nullptr;
    QPushButton* m_select = nullptr;
    QLabel* m_registryLabel = nullptr;
    QLineEdit* m_registry = nullptr;
    QCheckBox* m_topogram = nullptr;
    QPushButton* m_action = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_cancel = nullptr;
};

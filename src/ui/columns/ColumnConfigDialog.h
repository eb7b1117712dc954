// The dialog in which the user picks, per report type, the dose attributes the
// result grid shows and their order: a displayed and a hidden list of labels.
#pragma once

#include "dose/SrType.h"

#include <QDialog>

class AppConfig;
class CDragListBoxEx;
class QButtonGroup;
class QLabel;
class QPushButton;

class ColumnConfigDialog : public QDialog {
    Q_OBJECT
public:
    // OK stores the edited column list of the shown type into config (saving
    // the file is the caller's). The radio buttons make their type current
    // while the dialog is open; the caller restores the type afterwards.
    explicit ColumnConfigDialog(AppConfig& config, QWidget* parent = nullptr);

    CDragListBoxEx* displayedList() const { return m_displayed; }
    CDragListBoxEx* hiddenList() const { return m_hidden; }
    // The type of the checked radio button.
    SrType editedType() const;

public slots:
    void accept() override;

private:
    void loadLists();
    void displayAll();
    void hideSelected();
    void displaySelected();

    AppConfig& m_config;
    QButtonGroup* m_types = nullptr;
    CDragListBoxEx* m_displayed = nullptr;
    CDragListBoxEx* m_hidden = nullptr;
    QLabel* m_displayedLabel = nullptr;
    QLabel* m_hiddenLabel = nullptr;
};

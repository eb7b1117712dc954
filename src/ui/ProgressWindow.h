// The small modeless window shown while a query, a retrieve or a file
// operation runs: its caption names the stage, its bar and percentage show
// how far it came, and Cancel asks the operation to stop. It knows nothing
// of the operation; the main window forwards the message centre's events to it.
#pragma once

#include <QDialog>
#include <QString>

#include "shell/CenterMessage.h"

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* owner);

    void setSourceText(const QString& text) { m_sourceText = text; }
    const QString& sourceText() const { return m_sourceText; }
    // Total 0, position 0, bar at 0; the caption stays.
    void reset();
    // One forwarded event: its stage caption, a position or a total.
    void progressNotify(const CenterMessage& message);

    QString percentText() const;
    QString stageText() const;
    int total() const { return m_total; }
    int position() const { return m_position; }

signals:
    // Cancel pressed; the operation ends in its own time.
    void cancelRequest();

protected:
    // Escape would close the dialog while the main window still counts on it.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    void updatePercent();

    QLabel* m_stage = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_sourceText;
    int m_total = 0;
    int m_position = 0;
};

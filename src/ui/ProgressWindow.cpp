/*
 * Turns the events passed to progressNotify() into a stage text, a bar and a percentage. m_total
 * and m_position are the state behind both displays, and a total of 0 means that none is known
 * yet. Cancel only emits a signal, and neither Escape nor the window's close request ends the
 * dialog, so its owner must hide it.
 */
#include "ui/ProgressWindow.h"

#include "shell/EventText.h"
#include "shell/StringTable.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString text(int id) {
    return QString::fromUtf8(GetString(id));
}

} // namespace

ProgressWindow::ProgressWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setModal(false);
    // The stage inside the window too: a caption bar may cut it or not show it at all.
    m_stage = new QLabel(this);
    m_stage->setObjectName(QStringLiteral("stage"));
    // One line: the window grows to a longer stage rather than cutting it.
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0);
    m_bar->setMinimumWidth(340);
    m_percent = new QLabel(this);
    m_percent->setAlignment(Qt::AlignCenter);
    m_percent->setMinimumWidth(80);
    m_cancel = new QPushButton(tr("&Cancel"), this);
    // A dialog's push button is otherwise an auto-default one, and Enter would cancel the
    // operation.
    m_cancel->setAutoDefault(false);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_percent);
    row->addStretch(1);
    row->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_stage);
    layout->addWidget(m_bar);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The text changes at once, before the operation has reacted; a later event with a stage text
    // of its own replaces it.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        setWindowTitle(text(137));
        m_stage->setText(text(137));
        emit cancelRequest();
    });
    reset();
}

void ProgressWindow::reset() {
    m_total = 0;
    m_position = 0;
    // The range 0 to 1 ends the busy animation that the range 0 to 0 gives, and shows an empty
    // bar.
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    updatePercent();
}

void ProgressWindow::progressNotify(const CenterMessage& message) {
    // An event without a stage text keeps the caption already shown.
    QString caption = windowTitle();
    if (const std::optional<std::string> stage = EventStageText(message, m_sourceText.toStdString()))
        caption = QString::fromStdString(*stage);
    // m_position keeps the true count and only the bar is limited to the total, so a total raised
    // later still shows the right share.
    const auto setPosition = [this](int position) {
        m_position = position;
        m_bar->setValue(m_total > 0 ? std::min(m_position, m_total) : 0);
    };
    // A total of 0 still gets the range 0 to 1, since 0 to 0 would start the busy animation.
    const auto setTotal = [this](int total) {
        m_total = total;
        m_bar->setRange(0, std::max(m_total, 1));
        m_bar->setValue(std::min(m_position, m_total));
    };
    switch (message.id()) {
    case CenterEvent::FindStart:
        // No count comes before the search ends: the bar shows that it works.
        if (m_total == 0)
            m_bar->setRange(0, 0);
        break;
    case CenterEvent::Progress:
        setPosition(message.as<event::Progress>()->count);
        break;
    case CenterEvent::SaveProgress:
        setPosition(message.as<event::SaveProgress>()->count);
        break;
    case CenterEvent::ProgressEnd:
        reset();
        break;
    case CenterEvent::WorkTotal:
        setTotal(message.as<event::WorkTotal>()->count);
        break;
    case CenterEvent::WorkEstimate:
        setTotal(message.as<event::WorkEstimate>()->count);
        break;
    default:
        break;
    }
    // Counts arrive by the thousand: the wrapped label lays out only when its text changes.
    if (caption != m_stage->text()) {
        setWindowTitle(caption);
        m_stage->setText(caption);
    }
    updatePercent();
}

QString ProgressWindow::percentText() const {
    if (m_total != 0) {
        // Stops at 99, since the count can reach or pass an estimated total before the work ends:
        // 45 of 60 gives 75, while 60 of 60 and 70 of 60 both give 99.
        const int percent = static_cast<int>(static_cast<double>(m_position) * 100.0 / m_total);
        return QStringLiteral("%1 %").arg(std::min(percent, 99));
    }
    // With no total known, the bare count is shown; with neither, the label is empty.
    if (m_position != 0)
        return QString::number(m_position);
    return {};
}

QString ProgressWindow::stageText() const {
    return m_stage->text();
}

void ProgressWindow::updatePercent() {
    m_percent->setText(percentText());
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

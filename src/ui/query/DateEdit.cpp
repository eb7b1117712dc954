/*
 * Turns typed text into a date of a limited year range and keeps a line edit and a drop-down
 * calendar in step. Text is tried as a CalendarDate first, then in the locale's forms, and last as
 * a bare year if the field allows one. When the line edit loses focus, the event filter calls
 * normalize, which rewrites or empties the text, moves the calendar and warns about unreadable
 * input. A day picked in the calendar goes the other way, as formatted text into the line edit.
 */
#include "ui/query/DateEdit.h"

#include "ui/prompts/UiPrompts.h"

#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>
#include <QWidgetAction>

namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2100;

bool inYearRange(int year) {
    return year >= kFirstYear && year <= kLastYear;
}

CalendarDate fromQDate(const QDate& date) {
    return CalendarDate{date.year(), date.month(), date.day()};
}

// The locale's numeric short form with 1- or 2-digit day and month, as people type it.
QString relaxedDigits(QString format) {
    // The lookarounds match only a run of exactly two letters, so day and month names such as
    // "ddd" or "MMMM" stay whole. "dd.MM.yy" becomes "d.M.yy", which reads both "5.3.11" and
    // "05.03.11".
    format.replace(QRegularExpression(QStringLiteral("(?<!d)dd(?!d)")), QStringLiteral("d"));
    format.replace(QRegularExpression(QStringLiteral("(?<!M)MM(?!M)")), QStringLiteral("M"));
    return format;
}

OptionalDate parseLocaleForms(const QString& text) {
    const QLocale locale;
    const QString shortForm = relaxedDigits(locale.dateFormat(QLocale::ShortFormat));
    QString fullYear = shortForm;
    // Without this test the replacement would hit both halves of an existing "yyyy" and make it
    // eight letters long.
    if (!fullYear.contains(QStringLiteral("yyyy")))
        fullYear.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    for (const QString& form : {fullYear, locale.dateFormat(QLocale::LongFormat)}) {
        // "yyyy" also takes "11" as the year 11, which the two-digit reading below serves better.
        const QDate date = locale.toDate(text, form);
        if (date.isValid() && inYearRange(date.year()))
            return fromQDate(date);
    }
    // The forms differ only if the locale's short form has a two-digit year; otherwise the loop
    // has already tried this one.
    if (fullYear != shortForm) {
        // Qt puts a two-digit year into the 1900s; years below 30 are meant in the 2000s, as
        // the platform's own date parsers take them.
        QDate date = locale.toDate(text, shortForm);
        if (date.isValid()) {
            // With "M/d/yy", "4/3/11" is read as 1911 and becomes 2011-04-03, while "4/3/45" stays
            // in 1945. Results lie in 1930 to 2029, so they need no range check.
            if (date.year() < 1930)
                date = date.addYears(100);
            return fromQDate(date);
        }
    }
    return std::nullopt;
}

// The value of the text's leading digits; -1 when it starts with none.
int leadingNumber(const QString& text) {
    int value = -1;
    // Stopping after nine digits keeps the value within an int. "2011 x" gives 2, 20, 201, 2011
    // and ends at the space.
    for (int i = 0; i < text.size() && i < 9 && text[i].isDigit(); ++i)
        value = (value < 0 ? 0 : value * 10) + text[i].digitValue();
    return value;
}

} // namespace

DateEdit::DateEdit(BareYear bareYear, QWidget* parent) : QWidget(parent), m_bareYear(bareYear) {
    m_edit = new QLineEdit(this);
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + 16);
    // Focus events go to the line edit, not to this widget, so a filter is needed to notice that
    // the field is left.
    m_edit->installEventFilter(this);

    m_button = new QToolButton(this);
    m_button->setArrowType(Qt::DownArrow);
    m_button->setPopupMode(QToolButton::InstantPopup);
    // A click on the button must not take the keyboard focus away from the line edit.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_popup = new QMenu(m_button);
    m_calendar = new QCalendarWidget;
    m_calendar->setGridVisible(true);
    auto* action = new QWidgetAction(m_popup);
    action->setDefaultWidget(m_calendar);
    m_popup->addAction(action);
    m_button->setMenu(m_popup);

    // Only parses, so this handler neither rewrites the text nor raises the warning.
    connect(m_popup, &QMenu::aboutToShow, this,
            [this] { showInCalendar(parse(m_edit->text(), m_bareYear)); });
    const auto choose = [this](const QDate& day) {
        m_edit->setText(format(fromQDate(day)));
        m_popup->close();
    };
    connect(m_calendar, &QCalendarWidget::clicked, this, choose);
    connect(m_calendar, &QCalendarWidget::activated, this, choose);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    // Calling setFocus on this widget puts the cursor in the line edit.
    setFocusProxy(m_edit);
}

void DateEdit::setDate(const OptionalDate& date) {
    m_edit->setText(date ? QString::fromStdString(date->text()) : QString());
    showInCalendar(date);
}

void DateEdit::clear() {
    setDate(std::nullopt);
}

QString DateEdit::text() const {
    return m_edit->text();
}

OptionalDate DateEdit::normalize() {
    // An empty field is a valid state and gives no warning.
    if (m_edit->text().isEmpty())
        return std::nullopt;
    // Kept because the field may be emptied before the message quotes what was typed.
    const QString typed = m_edit->text();
    const OptionalDate date = parse(typed, m_bareYear);
    m_edit->setText(date ? format(*date) : QString());
    showInCalendar(date);
    // Emptied first, so that the message's own focus change finds nothing more to say.
    if (!date)
        UiPrompts::message(this, QMessageBox::Warning, unreadableText(typed));
    return date;
}

OptionalDate DateEdit::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    OptionalDate date = CalendarDate::parse(trimmed.toStdString());
    // "4/3/11" reads as the year 4 first, but is meant in the locale's order.
    if (!date || !inYearRange(date->year))
        date = parseLocaleForms(trimmed);
    if (date && !inYearRange(date->year))
        return std::nullopt;
    return date;
}

OptionalDate DateEdit::parse(const QString& text, BareYear bareYear) {
    if (OptionalDate date = parse(text))
        return date;
    // Reached only when the text reads as no full date. The -1 for text without leading digits
    // fails the range test, so it needs no case of its own.
    const int year = leadingNumber(text.trimmed());
    if (bareYear == BareYear::Refused || !inYearRange(year))
        return std::nullopt;
    return bareYear == BareYear::FirstDay ? CalendarDate{year, 1, 1} : CalendarDate{year, 12, 31};
}

QString DateEdit::unreadableText(const QString& typed) {
    // Builds the same form as fullYear in parseLocaleForms, so the example shown is one the parser
    // accepts; change the two together. For "M/d/yy" the user sees 3/5/2011.
    QString local = relaxedDigits(QLocale().dateFormat(QLocale::ShortFormat));
    if (!local.contains(QStringLiteral("yyyy")))
        local.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    // Both values go into one arg call, so a "%2" inside the typed text is not taken for a
    // placeholder.
    return QStringLiteral("\"%1\" is not a date. Type it as 2011-03-05 (year-month-day) or as %2.")
        .arg(typed.trimmed(), QLocale().toString(QDate(2011, 3, 5), local));
}

QString DateEdit::format(const CalendarDate& date) {
    return QString::asprintf("%04d-%02d-%02d", date.year, date.month, date.day);
}

bool DateEdit::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed, so the line edit still does its own focus handling after
    // normalize.
    if (watched == m_edit && event->type() == QEvent::FocusOut)
        normalize();
    return QWidget::eventFilter(watched, event);
}

void DateEdit::showInCalendar(const OptionalDate& date) {
    // Without a date the calendar goes to today. Selecting a day from code emits neither clicked
    // nor activated, so this does not write back into the line edit.
    m_calendar->setSelectedDate(date ? QDate(date->year, date->month, date->day) : QDate::currentDate());
}

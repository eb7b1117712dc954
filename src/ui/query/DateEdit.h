// A date field of the query dialog: a line edit with a calendar drop-down
// beside it. Leaving the field rewrites a date typed in the user's locale as
// year-month-day, or empties the field when it holds no usable date.
#pragma once

// moc cannot parse the C++20 <compare> that the date type pulls in.
#ifndef Q_MOC_RUN
#include "dose/CalendarDate.h"
#endif

#include <QString>
#include <QWidget>

class QCalendarWidget;
class QLineEdit;
class QMenu;
class QToolButton;

class DateEdit : public QWidget {
    Q_OBJECT
public:
    // What a bare year typed into the field stands for.
    enum class BareYear { Refused, FirstDay, LastDay };

    explicit DateEdit(BareYear bareYear, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* calendarButton() const { return m_button; }
    QCalendarWidget* calendar() const { return m_calendar; }

    // "%d-%02d-%02d" of the date, or an empty field.
    void setDate(const OptionalDate& date);
    void clear();
    // The date the text gives by the leaving rule, the text left as it is.
    OptionalDate date() const { return parse(text(), m_bareYear); }
    QString text() const;
    // Applies the leaving rule to the text and gives the date it then holds.
    OptionalDate normalize();
    // The message for a text that reads as no date, naming the forms that do.
    static QString unreadableText(const QString& typed);

    // A date of the years 1900..2100, written year-month-day (always
    // accepted) or in a date form of the default QLocale.
    static OptionalDate parse(const QString& text);
    // As parse, and then a bare year as the first or last day of that year.
    static OptionalDate parse(const QString& text, BareYear bareYear);
    // "%04d-%02d-%02d".
    static QString format(const CalendarDate& date);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showInCalendar(const OptionalDate& date);

    BareYear m_bareYear;
    QLineEdit* m_edit = nullptr; // children owned by this widget
    QToolButton* m_button = nullptr;
    QMenu* m_popup = nullptr;              // owned by m_button
    QCalendarWidget* m_calendar = nullptr; // owned by the popup's action
};

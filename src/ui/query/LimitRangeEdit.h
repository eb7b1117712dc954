// A number range of the criteria dialogs: a from and a to field with the
// unit beside them, each taking a plain decimal from 0 to 1000 (the patient's
// weight in kg, the age in years). An empty field is an unset bound.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;

class LimitRangeEdit : public QWidget {
    Q_OBJECT
public:
    // name: the object name; the fields are named name + "From" and name + "To".
    // unit: shown after the fields; empty for none.
    LimitRangeEdit(const QString& name, const QString& unit, QWidget* parent = nullptr);

    QLineEdit* fromEdit() const { return m_from; }
    QLineEdit* toEdit() const { return m_to; }

    void setRange(const std::optional<double>& from, const std::optional<double>& to);
    void clear();

    enum class Problem { None, NotANumber, Inverted };
    // Both bounds when they read as numbers and from is not above to;
    // otherwise the problem and, in where, the field to correct.
    Problem read(std::optional<double>& from, std::optional<double>& to, QLineEdit** where = nullptr) const;

private:
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
};

/*
 * Builds a pair of number fields and turns their text into optional bounds and back. The validator
 * only limits what can be typed; read decides whether the text is a number, through
 * QueryCriteria::parseLimit, and setRange writes its text through formatLimit of the same class.
 */
#include "ui/query/LimitRangeEdit.h"

#include "dose/QueryCriteria.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

// Digits and '.', whatever the locale: the value is written as typed.
QLineEdit* boundEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // Both parts of the pattern are optional, so an empty field is accepted and so is a lone '.',
    // which is left for read to judge.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}(\\.\\d{0,3})?")), edit));
    // 4 digits, the point and 3 decimals.
    edit->setMaxLength(8);
    // Wide enough for the longest text the validator lets through.
    const int text = edit->fontMetrics().horizontalAdvance(QStringLiteral("0000.000"));
    edit->setFixedWidth(text + edit->fontMetrics().averageCharWidth() * 2 + 12);
    return edit;
}

QString shown(const std::optional<double>& value) {
    return value ? QString::fromStdString(QueryCriteria::formatLimit(*value)) : QString();
}

} // namespace

LimitRangeEdit::LimitRangeEdit(const QString& name, const QString& unit, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    m_from = boundEdit(this, name + QStringLiteral("From"));
    m_to = boundEdit(this, name + QStringLiteral("To"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("From"), this));
    layout->addWidget(m_from);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(tr("To"), this));
    layout->addWidget(m_to);
    if (!unit.isEmpty())
        layout->addWidget(new QLabel(unit, this));
    layout->addStretch(1);
    setFocusProxy(m_from);
}

void LimitRangeEdit::setRange(const std::optional<double>& from, const std::optional<double>& to) {
    m_from->setText(shown(from));
    m_to->setText(shown(to));
}

void LimitRangeEdit::clear() {
    m_from->clear();
    m_to->clear();
}

LimitRangeEdit::Problem LimitRangeEdit::read(std::optional<double>& from, std::optional<double>& to,
                                             QLineEdit** where) const {
    // Collected here first, so that from and to keep the caller's values when a problem is
    // returned.
    std::optional<double> bounds[2];
    QLineEdit* const edits[2] = {m_from, m_to};
    for (int i = 0; i < 2; ++i) {
        const QString text = edits[i]->text().trimmed();
        if (text.isEmpty())
            continue;
        bounds[i] = QueryCriteria::parseLimit(text.toStdString());
        if (!bounds[i]) {
            if (where)
                *where = edits[i];
            return Problem::NotANumber;
        }
    }
    // Only two set bounds can be inverted, and equal ones pass: 70 to 70 is accepted, 80 to 60 is
    // Inverted.
    if (bounds[0] && bounds[1] && *bounds[0] > *bounds[1]) {
        if (where)
            *where = m_from;
        return Problem::Inverted;
    }
    from = bounds[0];
    to = bounds[1];
    return Problem::None;
}

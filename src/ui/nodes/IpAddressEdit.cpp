#include "ui/nodes/IpAddressEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace {

constexpr int kFields = 4;
constexpr int kFieldMaximum = 255;

// Leading digits of a field, as the address control keeps only digits.
int fieldValue(const QString& field) {
    int value = 0;
    for (const QChar c : field) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        if (value > kFieldMaximum)
            return kFieldMaximum;
    }
    return value;
}

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    // Up to four fields of 0..255, any of them still blank while typing.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?"
                       "(?:\\.(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?){0,3}$"));
    setValidator(new QRegularExpressionValidator(pattern, this));
    setMaxLength(15);
}

QString IpAddressEdit::address() const {
    const QStringList fields = text().split(QLatin1Char('.'));
    QStringList values;
    for (int i = 0; i < kFields; ++i)
        values << QString::number(i < fields.size() ? fieldValue(fields[i].trimmed()) : 0);
    return values.join(QLatin1Char('.'));
}

void IpAddressEdit::setAddress(const QString& address) {
    setText(address);
}

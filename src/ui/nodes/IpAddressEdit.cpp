/*
 * Reads a typed node address without its blanks and sorts it into IPv4, host name or neither.
 * address() and isValid() share the same helpers but answer separately: address() also returns
 * text that is neither, so callers must ask isValid() before using it.
 */
#include "ui/nodes/IpAddressEdit.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

// The configuration keeps 19 characters of an address.
constexpr int kMaxLength = 19;

QString withoutBlanks(const QString& text) {
    QString result = text;
    result.remove(QRegularExpression(QStringLiteral("\\s")));
    return result;
}

// The fields' values, or nothing when the text is not four decimal fields of 0..255.
std::optional<QStringList> ipv4Fields(const QString& text) {
    static const QRegularExpression quad(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = quad.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QStringList fields;
    for (int i = 1; i <= 4; ++i) {
        const int value = match.captured(i).toInt();
        if (value > 255)
            return std::nullopt;
        fields << QString::number(value);
    }
    return fields;
}

bool isHostName(const QString& text) {
    // One character, or two ends with up to 61 between them, makes at most 63. The empty label of
    // "a..b" or of a trailing dot does not match.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = text.split(QLatin1Char('.'));
    // All digits and dots is a mistyped IPv4 address, not a name.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (text.isEmpty() || numeric.match(text).hasMatch())
        return false;
    for (const QString& part : labels)
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(kMaxLength);
}

QString IpAddressEdit::address() const {
    QString typed = withoutBlanks(text());
    if (typed.isEmpty())
        return QStringLiteral("0.0.0.0");
    if (const auto fields = ipv4Fields(typed))
        return fields->join(QLatin1Char('.'));
    return typed;
}

bool IpAddressEdit::isValid() const {
    const QString typed = withoutBlanks(text());
    return ipv4Fields(typed).has_value() || isHostName(typed);
}

void IpAddressEdit::setAddress(const QString& address) {
    // The length limit applies here too: longer text is cut at kMaxLength.
    setText(address);
}

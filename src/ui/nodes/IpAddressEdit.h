// An edit for a dotted-quad IPv4 address that reads like the platform's address control: a
// blank field counts as 0, so an empty edit reads "0.0.0.0".
#pragma once

#include <QLineEdit>

class IpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // "a.b.c.d" with each field's decimal value (leading zeros dropped, above 255 read as 255);
    // missing, blank or non-numeric fields read as 0.
    QString address() const;
    // Shows the address as stored; the empty text clears the edit.
    void setAddress(const QString& address);
};

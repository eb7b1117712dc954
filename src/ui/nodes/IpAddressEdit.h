// The edit of a node's address: a dotted-quad IPv4 address or a host name.
// What the user types stays as typed; an address that is neither is refused
// when the node is saved, never rewritten into another one.
#pragma once

#include <QLineEdit>

class IpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The text without blanks; an IPv4 address with each field's decimal value (leading zeros
    // dropped); "0.0.0.0" for an empty edit.
    QString address() const;
    // An IPv4 address of four fields 0..255, or a host name of letters, digits and hyphens in
    // dot-separated labels of at most 63 characters, not starting or ending with a hyphen.
    bool isValid() const;
    // Shows the address as stored; the empty text clears the edit.
    void setAddress(const QString& address);
};

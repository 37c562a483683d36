#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "surfaces/style.h"

class QVBoxLayout;

namespace pralo {

class FlatButton;

// How one kind of recipients list draws its rows.
struct RecipientListLook {
    int spacing = 4;
    // The signed-in user's row: an optional symbol, the address, and "(you)"
    // after it when `markYou`.
    QString ownSymbol = {};
    QColor ownColor = {};
    bool markYou = false;
    // An extra recipient's row: an optional symbol, the address, then the
    // remove mark at the right edge.
    QString addressSymbol = {};
    QString removeSymbol = {};
    double removeSize = 8;
    FontWeight removeWeight = FontWeight::Regular;
    QColor removeColor = {};

    // The meeting review's editor and the saved meeting's e-mail card.
    static RecipientListLook review();
    static RecipientListLook savedMeeting();
};

// Who an e-mail of meeting notes goes to: the signed-in user's address (read
// from the keychain when the list is filled and on refreshOwnAddress, never
// while it is drawn) and the extra recipients, each with its remove mark. The
// rows are kept while they stand: a change adds and removes only the rows it
// concerns, so a press on a remove mark is not lost to an unrelated change.
class RecipientList : public QWidget {
    Q_OBJECT
public:
    explicit RecipientList(const RecipientListLook& look, QWidget* parent = nullptr);
    ~RecipientList() override;

    // The extra recipients in the order shown (the same address may stand
    // twice: each has its own row).
    void setRecipients(const QStringList& recipients);
    QStringList recipients() const;
    // The signed-in user's address as last read; none when nobody is signed in.
    const std::optional<QString>& ownAddress() const { return own_; }

    // The rows of the extra recipients, in order.
    QList<QWidget*> recipientRows() const;

public slots:
    // Reads the signed-in user's address again (the account may have changed).
    void refreshOwnAddress();

signals:
    // The remove mark of a row was clicked.
    void removeRequested(const QString& address);
    void ownAddressChanged();

private:
    struct Row {
        QString address;
        QWidget* widget;
    };
    QWidget* makeOwnRow(const QString& address);
    QWidget* makeRow(const QString& address);
    static void dropRow(QWidget* row);

    RecipientListLook look_;
    QVBoxLayout* layout_;
    std::optional<QString> own_;
    QWidget* ownRow_ = nullptr;
    QList<Row> rows_;
};

}  // namespace pralo

/*
 * Shows e-mail recipients as a column of rows: an optional row for the signed-in account's address
 * at the top, then one row per address with a remove mark. Two presets give the look used in the
 * review and in a saved meeting. setRecipients reconciles the rows with a new list by address:
 * matching widgets are reused, missing ones are made, leftovers are deleted, and the layout is
 * reordered below the own row. A remove mark only emits removeRequested; the rows change only
 * through setRecipients. The widget hides whenever it has no row at all.
 */
#include "ui/meeting_tab/recipient_list.h"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "backend/google_auth_manager.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_recipients.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

using namespace HomePalette;

RecipientListLook RecipientListLook::review() {
    // The review look leaves ownSymbol and addressSymbol unset and marks the own row with "(you)".
    return {.spacing = 4,
            .ownColor = withAlpha(textSecondary(), 0.6),
            .markYou = true,
            .removeSymbol = QStringLiteral("xmark"),
            .removeSize = 8,
            .removeWeight = FontWeight::Bold,
            .removeColor = withAlpha(MeetingLook::red(), 0.5)};
}

RecipientListLook RecipientListLook::savedMeeting() {
    return {.spacing = 6,
            .ownSymbol = QStringLiteral("person.fill"),
            .ownColor = withAlpha(textSecondary(), 0.7),
            .markYou = false,
            .addressSymbol = QStringLiteral("person"),
            .removeSymbol = QStringLiteral("xmark.circle.fill"),
            .removeSize = 10,
            .removeWeight = FontWeight::Regular,
            .removeColor = withAlpha(textSecondary(), 0.3)};
}

RecipientList::RecipientList(const RecipientListLook& look, QWidget* parent)
    : QWidget(parent), look_(look), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("recipientRows"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(look_.spacing);
    // Starts hidden; refreshOwnAddress and setRecipients show it once there is a row.
    hide();
    refreshOwnAddress();
    // A sign-in, a sign-out or a new contact address while the list is shown.
    connect(&GoogleAuthManager::shared(), &GoogleAuthManager::accountChanged, this,
            &RecipientList::refreshOwnAddress);
}

RecipientList::~RecipientList() = default;

namespace {

// A row named `objectName` for `address`: an optional symbol, then the
// address in `color`; the caller adds what follows.
QHBoxLayout* startRow(QWidget* row, const QString& objectName, const QString& address,
                      const QString& symbol, const QColor& color) {
    row->setObjectName(objectName);
    row->setAccessibleName(address);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!symbol.isEmpty())
        layout->addWidget(reviewSymbol(symbol, withAlpha(accent(), 0.4), 9, row));
    layout->addWidget(MeetingLook::label(address, FontWeight::Regular, 11, color, row));
    return layout;
}

}  // namespace

QWidget* RecipientList::makeOwnRow(const QString& address) {
    auto* row = new QWidget(this);
    QHBoxLayout* layout =
        startRow(row, QStringLiteral("ownAddressRow"), address, look_.ownSymbol, look_.ownColor);
    if (look_.markYou) {
        layout->addWidget(MeetingLook::label(QStringLiteral("(you)"), FontWeight::Regular, 10,
                                             withAlpha(textSecondary(), 0.4), row));
    }
    layout->addStretch();
    return row;
}

QWidget* RecipientList::makeRow(const QString& address) {
    auto* row = new QWidget(this);
    QHBoxLayout* layout = startRow(row, QStringLiteral("recipientRow"), address,
                                   look_.addressSymbol, textSecondary());
    layout->addStretch();
    auto* remove = makeButton({.symbol = look_.removeSymbol,
                               .symbolSize = look_.removeSize,
                               .weight = look_.removeWeight,
                               .textSize = look_.removeSize,
                               .color = look_.removeColor},
                              row);
    remove->setObjectName(QStringLiteral("removeRecipientButton"));
    remove->setAccessibleName(QStringLiteral("Remove ") + address);
    connect(remove, &QAbstractButton::clicked, this,
            [this, address] { emit removeRequested(address); });
    layout->addWidget(remove);
    return row;
}

void RecipientList::dropRow(QWidget* row) {
    // The row's own remove mark may be sending the click that led here.
    row->hide();
    // Unparenting removes the row from the list's children at once, while deleteLater waits for
    // the event loop.
    row->setParent(nullptr);
    row->deleteLater();
}

void RecipientList::setRecipients(const QStringList& recipients) {
    // The current rows are moved out, so each old row can be claimed once.
    QList<Row> old = std::exchange(rows_, {});
    rows_.reserve(recipients.size());
    for (const QString& address : recipients) {
        // The first row still standing for the address is kept.
        const auto kept = std::find_if(old.begin(), old.end(),
                                       [&](const Row& row) { return row.address == address; });
        // A repeated address claims a second old row only if there is one; for ["a", "a"] with one
        // old "a" row, that row is reused and one new row is made.
        if (kept != old.end()) {
            rows_.append(*kept);
            old.erase(kept);
        } else {
            rows_.append({address, makeRow(address)});
        }
    }
    // Rows no address claimed are taken out of the layout and deleted.
    for (const Row& gone : old) {
        layout_->removeWidget(gone.widget);
        dropRow(gone.widget);
    }
    // The own row, when present, holds layout index 0, so the address rows start at 1.
    const int first = ownRow_ ? 1 : 0;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        QWidget* widget = rows_[i].widget;
        const int at = first + int(i);
        // Rows already in the right place are not reinserted.
        if (layout_->indexOf(widget) == at) continue;
        layout_->removeWidget(widget);
        layout_->insertWidget(at, widget);
        widget->show();
    }
    // Without rows it takes no room (nor the spacing around it).
    setVisible(ownRow_ || !rows_.isEmpty());
}

QStringList RecipientList::recipients() const {
    QStringList list;
    // Listed in display order; the own address is never part of the list.
    for (const Row& row : rows_) list.append(row.address);
    return list;
}

QList<QWidget*> RecipientList::recipientRows() const {
    QList<QWidget*> list;
    for (const Row& row : rows_) list.append(row.widget);
    return list;
}

void RecipientList::refreshOwnAddress() {
    std::optional<QString> own = signedInEmail();
    // Nothing is rebuilt when the address is the same and whether an own row exists already
    // matches whether there is an address.
    if (own == own_ && (ownRow_ != nullptr) == own.has_value()) return;
    own_ = std::move(own);
    // A changed address rebuilds the row rather than relabelling it; the new row goes back to
    // index 0.
    if (ownRow_) {
        layout_->removeWidget(ownRow_);
        dropRow(ownRow_);
        ownRow_ = nullptr;
    }
    if (own_) {
        ownRow_ = makeOwnRow(*own_);
        layout_->insertWidget(0, ownRow_);
        ownRow_->show();
    }
    setVisible(ownRow_ || !rows_.isEmpty());
    // Emitted on every real change, including the call from the constructor.
    emit ownAddressChanged();
}

}  // namespace pralo

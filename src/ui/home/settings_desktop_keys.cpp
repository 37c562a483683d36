/*
 * Builds the Hotkey card's desktop-key rows and keeps them in step with the session's keys. The
 * constructor lays out the trigger row, an offer line with "Add Shortcuts", two command rows, and
 * the paste row with "Allow Pasting". It calls refresh once, then again on each SessionKeysChanged
 * notification. refresh reads the keys through the supplied callback and lets triggerRowText,
 * keysAdvice and pasteRowText decide the texts and which rows show. addShortcuts records its
 * attempt in addition_ and refreshes, so the trigger row can report the outcome.
 */
#include "ui/home/settings_desktop_keys.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "platform/desktop_shortcuts.h"
#include "surfaces/command_field.h"
#include "surfaces/consent_companion.h"
#include "surfaces/style.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/settings_controls.h"

namespace pralo {

namespace {

TextLinkButton* actionButton(const QString& title, QWidget* parent) {
    auto* button =
        new TextLinkButton(title, FontWeight::DemiBold, 12, HomePalette::accent(), parent);
    // The object name is the title lower-cased with its spaces removed, e.g. "Add Shortcuts"
    // becomes "addshortcuts" and "Allow Pasting" becomes "allowpasting".
    button->setObjectName(title.toLower().remove(u' '));
    button->setAccessibleName(title);
    return button;
}

}  // namespace

DesktopKeysSection::DesktopKeysSection(std::function<SessionKeys()> sessionKeys, QWidget* parent)
    : QWidget(parent), sessionKeys_(std::move(sessionKeys)) {
    setObjectName(QStringLiteral("desktopKeys"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    trigger_ = new ValueRow(QStringLiteral("Trigger Key"), this);
    column->addWidget(trigger_);

    offerRow_ = new QWidget(this);
    auto* offer = new QHBoxLayout(offerRow_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(16);
    offer_ = makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(),
                               offerRow_);
    offer_->setObjectName(QStringLiteral("shortcutOffer"));
    offer_->setWordWrap(true);
    offer->addWidget(offer_, 1);
    add_ = actionButton(QStringLiteral("Add Shortcuts"), offerRow_);
    offer->addWidget(add_, 0, Qt::AlignVCenter);
    column->addWidget(offerRow_);
    connect(add_, &QAbstractButton::clicked, this, &DesktopKeysSection::addShortcuts);

    // Both command rows are made up front, whether or not they are needed; refresh shows only
    // those the advice has a command for.
    for (int i = 0; i < 2; ++i) {
        commands_[i] =
            new CommandRow(i, styleFont(FontWeight::DemiBold, 12), HomePalette::textPrimary(),
                           actionButton(QStringLiteral("Copy"), nullptr), this);
        column->addWidget(commands_[i]);
    }

    auto* divider = new HomeDivider(Qt::Horizontal, 0, 0.15, this);
    column->addWidget(divider);
    paste_ = new ValueRow(QStringLiteral("Paste Keys"), this);
    column->addWidget(paste_);
    allow_ = actionButton(QStringLiteral("Allow Pasting"), this);
    column->addWidget(allow_, 0, Qt::AlignRight);
    connect(allow_, &QAbstractButton::clicked, this, [this] { askPasteConsentBeside(this); });

    // refresh runs before observing, so the rows show the current keys at once; later changes
    // arrive through the notification.
    refresh();
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { refresh(); });
}

void DesktopKeysSection::refresh() {
    // With no callback, keys_ is a default SessionKeys, and every row shows what the helpers make
    // of it.
    keys_ = sessionKeys_ ? sessionKeys_() : SessionKeys();
    const DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    // Once clicked, the row says what the click did (and where to change it).
    const QString added = addition_.text(shortcuts);
    // What the desktop's settings refused is bound by hand instead.
    const bool failed = addition_.failed(shortcuts);
    // Once the addition produced a message and did not fail, the trigger row's detail says it all,
    // so the offer line and command rows hide.
    const bool told = !added.isEmpty() && !failed;
    const TriggerRowText trigger = triggerRowText(keys_);
    // A non-empty addition text replaces the trigger's own detail, even when the addition failed.
    trigger_->setContent(trigger.value, added.isEmpty() ? trigger.detail : added);
    const KeysAdvice advice = keysAdvice(keys_, shortcuts, failed);
    // The row says what holds; this line what to do (and what holds a chord).
    offer_->setText(advice.offer);
    // The offer line shows only when there is something to act on: the add button or at least one
    // command.
    offerRow_->setVisible(!told && (advice.offerAdd || !advice.commands.isEmpty()));
    add_->setVisible(advice.offerAdd);
    for (int i = 0; i < 2; ++i) {
        // With one advised command, row 0 shows it and row 1 hides; commands beyond the second are
        // never shown.
        const bool shown = !told && i < advice.commands.size();
        commands_[i]->setVisible(shown);
        if (shown) commands_[i]->setCommand(advice.commands.at(i));
    }
    const TriggerRowText paste = pasteRowText(keys_);
    paste_->setContent(paste.value, paste.detail);
    allow_->setVisible(advice.offerConsent);
}

void DesktopKeysSection::addShortcuts() {
    DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    // Without a shortcuts service nothing is tried and the rows stay as they are.
    if (!shortcuts) return;
    // The addition works on the keys read at the last refresh; the refresh after it re-reads them
    // and shows what the addition did.
    addition_.add(*shortcuts, keys_);
    refresh();
}

}  // namespace pralo

/*
 * Builds the keys card as one column of labels, buttons and two command rows, and redraws all of
 * it from refresh, which stores the session keys and asks the shared desktop shortcuts and the
 * addition record what to say and show. Add Shortcuts records an attempt through addition_ and
 * refreshes with freshly read session keys. The by-hand button sets byHand_ and refreshes with the
 * stored keys. chordOffers reads the visibility left by the last refresh, so it is only current
 * after one.
 */
#include "ui/onboarding/desktop_keys_panel.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/desktop_shortcuts.h"
#include "surfaces/command_field.h"
#include "surfaces/consent_companion.h"
#include "surfaces/keyboard_focus.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

namespace {

// Adds a space only when both parts have text: "A" and "" gives "A", "A" and "B" gives "A B".
QString joinedText(const QString& first, const QString& second) {
    if (first.isEmpty() || second.isEmpty()) return first + second;
    return first + QLatin1Char(' ') + second;
}

// Each line starts empty, in the accent colour at medium weight 12, aligned top-left; refresh
// fills it in.
QLabel* line(const QString& name, QWidget* parent) {
    QLabel* label =
        makeOnboardingLabel(QString(), FontWeight::Medium, 12, OnboardingPalette::accent(), parent,
                            Qt::AlignLeft | Qt::AlignTop);
    label->setObjectName(name);
    return label;
}

}  // namespace

DesktopKeysPanel::DesktopKeysPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopKeys"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // What a click on Add Shortcuts did, told as it comes.
    outcome_ = line(QStringLiteral("keysAdded"), this);
    makeOutcomeLine(outcome_);
    column->addWidget(outcome_);
    trigger_ = line(QStringLiteral("keysTrigger"), this);
    column->addWidget(trigger_);
    add_ = new CapsuleButton(QStringLiteral("Add Shortcuts"), this);
    add_->setObjectName(QStringLiteral("addShortcuts"));
    add_->setAccessibleName(QStringLiteral("Add Shortcuts"));
    column->addWidget(add_, 0, Qt::AlignLeft);
    connect(add_, &QAbstractButton::clicked, this, &DesktopKeysPanel::addShortcuts);
    byHandButton_ = new TextButton(QStringLiteral("Bind them by hand instead"), FontWeight::Medium,
                                   12, OnboardingPalette::textSecondary(), this);
    byHandButton_->setObjectName(QStringLiteral("bindByHand"));
    byHandButton_->setAccessibleName(QStringLiteral("Bind them by hand instead"));
    byHandButton_->setUnderline(true);
    column->addWidget(byHandButton_, 0, Qt::AlignLeft);
    // The card is redrawn to show the commands before bindByHandChosen goes out, so a listener
    // reading bindsByHand or chordOffers sees the new state.
    connect(byHandButton_, &QAbstractButton::clicked, this, [this] {
        byHand_ = true;
        refresh(keys_);
        emit bindByHandChosen();
    });

    // Built once and reused; refresh shows one row per command in the advice, at most two.
    for (int i = 0; i < 2; ++i) {
        commands_[i] = new CommandRow(i, onboardingFont(FontWeight::DemiBold, 12),
                                      OnboardingPalette::textPrimary(),
                                      new CapsuleButton(QStringLiteral("Copy")), this);
        column->addWidget(commands_[i]);
    }

    paste_ = line(QStringLiteral("keysPaste"), this);
    column->addSpacing(4);
    column->addWidget(paste_);
    allow_ = new CapsuleButton(QStringLiteral("Allow Pasting"), this);
    allow_->setObjectName(QStringLiteral("allowPasting"));
    allow_->setAccessibleName(QStringLiteral("Allow Pasting"));
    column->addWidget(allow_, 0, Qt::AlignLeft);
    connect(allow_, &QAbstractButton::clicked, this, &DesktopKeysPanel::allowPasting);
}

void DesktopKeysPanel::refresh(const SessionKeys& keys) {
    keys_ = keys;
    const DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    const QString outcome = addition_.text(shortcuts);
    // Under way: said in place of the offer, told once it is known.
    const bool pending = addition_.pending(shortcuts);
    // Refused by the desktop's settings: the commands are bound by hand.
    const bool failed = addition_.failed(shortcuts);
    // A pending outcome with text also counts as added here, so the offer buttons and command rows
    // stay hidden while it is under way.
    const bool added = !outcome.isEmpty() && !failed;
    // A refusal by the desktop gets the same advice as choosing to bind by hand.
    const KeysAdvice advice = keysAdvice(keys, shortcuts, byHand_ || failed);
    sayOutcome(outcome_, pending ? QString() : outcome);
    // Once added, the card says what it added (and where to change it).
    trigger_->setText(pending                         ? outcome
                      : added || (failed && !byHand_) ? QString()
                                                      : joinedText(advice.trigger, advice.offer));
    // The trigger's visibility follows the text set just above, so that assignment must come
    // first.
    QList<std::pair<QWidget*, bool>> shown = {
        {trigger_, !trigger_->text().isEmpty()},
        {add_, !added && advice.offerAdd},
        {byHandButton_, !added && (advice.offerByHand || (failed && !byHand_))},
    };
    for (int i = 0; i < 2; ++i) {
        // Example: refused and not yet by hand, so the rows stay hidden and only the by-hand
        // button is offered; after that click, byHand_ lets them show.
        const bool shows = !added && (!failed || byHand_) && i < advice.commands.size();
        shown.append({commands_[i], shows});
        if (shows) commands_[i]->setCommand(advice.commands.at(i));
    }
    paste_->setText(advice.paste);
    shown.append({paste_, !advice.paste.isEmpty()});
    shown.append({allow_, advice.offerConsent});
    // A click on Add Shortcuts hides it and the way beside it at once: the
    // keyboard goes straight on to what stays.
    setShownKeepingFocus(shown);
    // The way on takes the keyboard from the click that failed (or from
    // wherever it went meanwhile in this window), once.
    if (failed && !failureSeen_ && byHandButton_->isVisibleTo(this)) {
        // The focus ring is kept only if the focus was already ringed in this window; focus in
        // another window is left alone.
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() == window() && showsFocusRing(focus)) {
            focusWithRing(byHandButton_);
        } else if (!focus || focus->window() == window()) {
            byHandButton_->setFocus(Qt::OtherFocusReason);
        }
    }
    // Remembers this refresh's result so the focus moves only on the first refresh that sees a
    // refusal; a refusal that clears and comes back moves it again.
    failureSeen_ = failed;
}

// isVisibleTo asks about this panel only, so the answer holds even while the panel itself is
// hidden.
QString DesktopKeysPanel::chordOffers() const {
    if (add_->isVisibleTo(this) && byHandButton_->isVisibleTo(this)) {
        return QStringLiteral("click Add Shortcuts above, or Bind them by hand instead");
    }
    if (byHandButton_->isVisibleTo(this)) return QStringLiteral("Bind them by hand instead, above");
    if (add_->isVisibleTo(this)) return QStringLiteral("click Add Shortcuts above");
    return QStringLiteral("bind the commands above to keys");
}

QString DesktopKeysPanel::triggerText() const {
    return trigger_->text();
}

QString DesktopKeysPanel::pasteText() const {
    return paste_->text();
}

void DesktopKeysPanel::addShortcuts() {
    DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    // Without the shared desktop shortcuts, the click changes nothing and the card is not redrawn.
    if (!shortcuts) return;
    addition_.add(*shortcuts, keys_);
    // Rereads the session keys instead of using keys_, so the card reflects the keys as they are
    // after the addition.
    refresh(currentSessionKeys());
}

void DesktopKeysPanel::allowPasting() {
    // The desktop's question comes beside this window.
    askPasteConsentBeside(this);
}

}  // namespace pralo

#include "ui/onboarding/desktop_keys_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/desktop_shortcuts.h"
#include "surfaces/command_field.h"
#include "surfaces/consent_companion.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

namespace {

QString joinedText(const QString& first, const QString& second) {
    if (first.isEmpty() || second.isEmpty()) return first + second;
    return first + QLatin1Char(' ') + second;
}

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
    connect(byHandButton_, &QAbstractButton::clicked, this, [this] {
        byHand_ = true;
        refresh(keys_);
        emit bindByHandChosen();
    });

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
    const KeysAdvice advice = keysAdvice(keys, DesktopShortcuts::shared(), byHand_);
    // Once added, the card says what it added (and where to change it).
    trigger_->setText(added_.isEmpty() ? joinedText(advice.trigger, advice.offer) : added_);
    trigger_->setVisible(!trigger_->text().isEmpty());
    add_->setVisible(added_.isEmpty() && advice.offerAdd);
    byHandButton_->setVisible(added_.isEmpty() && advice.offerByHand);
    for (int i = 0; i < 2; ++i) {
        const bool shown = added_.isEmpty() && i < advice.commands.size();
        commands_[i]->setVisible(shown);
        if (shown) commands_[i]->setCommand(advice.commands.at(i));
    }
    paste_->setText(advice.paste);
    paste_->setVisible(!advice.paste.isEmpty());
    allow_->setVisible(advice.offerConsent);
}

QString DesktopKeysPanel::triggerText() const {
    return trigger_->text();
}

QString DesktopKeysPanel::pasteText() const {
    return paste_->text();
}

void DesktopKeysPanel::addShortcuts() {
    DesktopShortcuts* shortcuts = DesktopShortcuts::shared();
    if (!shortcuts) return;
    added_ = addDesktopShortcuts(*shortcuts, keys_);
    refresh(currentSessionKeys());
}

void DesktopKeysPanel::allowPasting() {
    // The desktop's question comes beside this window.
    askPasteConsentBeside(this);
}

}  // namespace pralo

#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/session_keys.h"
#include "core/time_service.h"
#include "ui/onboarding/onboarding_look.h"

class QLabel;
class QVBoxLayout;

namespace pralo {

class CapsuleButton;
class DesktopKeysPanel;
class OnboardingState;

// One permission card's content.
struct PermissionItem {
    QString key;  // "microphone" or "accessibility": object names of the card's parts
    QString icon;
    QColor color;
    QString name;
    QString desc;
    // Desktop programs that open the matching settings page, tried in order
    // (program and fixed arguments); none for a permission without such a page.
    QList<QStringList> settingsPrograms;
    // What to do, shown on the card while the permission is missing.
    QString guidance;
    // What Enable says when no settings program opens.
    QString noSettingsNote;
    bool granted = false;
};

// The two permissions, in the order of their cards. On a Wayland session the
// keys card speaks of the desktop's shortcut and the paste rather than of a
// key heard in any app, and where the desktop runs a command for the trigger
// nothing speaks of holding it.
QList<PermissionItem> permissionItems(bool micGranted, bool accessibilityGranted,
                                      const SessionKeys& keys = SessionKeys());

// How far a permission holds: not at all, fully, or in part (a Wayland
// desktop that lacks a shortcut portal, a way to press keys or to set the
// clipboard).
enum class PermissionStatus { Missing, Granted, Limited };

// One permission: badge, name and description, then a check mark once
// granted, a warning sign where it holds only in part, or an "Enable" button
// and what to do while missing. A note (what works on this desktop and what
// to do) takes the guidance's place when there is one. A click on Enable always
// shows something: the settings program, or a line saying there is none,
// lit up anew at every click. Lines below the header never move the button.
class PermissionCard : public CardFrame {
    Q_OBJECT
    Q_PROPERTY(qreal flash READ flash WRITE setFlash)
public:
    explicit PermissionCard(const PermissionItem& item, QWidget* parent = nullptr);
    void setStatus(PermissionStatus status, const QString& note = QString());
    // What the card says and offers below its header in place of the
    // guidance (the desktop's keys on a Wayland session).
    void setDetail(QWidget* detail);
    PermissionStatus status() const { return status_; }
    // Opens the desktop's settings page for it; where none opens, the card
    // says so under its guidance.
    void enable();
    // The highlight behind the line Enable shows: 1 at a click, fading to 0.
    qreal flash() const { return flash_; }
    void setFlash(qreal flash);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PermissionItem item_;
    PermissionStatus status_ = PermissionStatus::Missing;
    QString shownNote_;
    CapsuleButton* enableButton_;
    SymbolView* check_;
    SymbolView* limited_;
    QLabel* guidance_;
    QLabel* note_;
    QVBoxLayout* details_;
    QWidget* detail_ = nullptr;
    qreal flash_ = 0;
};

// The permissions step: a card per permission, watched once a second while
// the step is on screen; Continue leads on to the practice dictation only
// when both are granted.
class PermissionsStep : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal hintFlash READ hintFlash WRITE setHintFlash)
public:
    explicit PermissionsStep(OnboardingState& state, QWidget* parent = nullptr);
    ~PermissionsStep() override;

    bool micGranted() const { return micGranted_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    // The keys work only in part on this desktop (see SessionKeys).
    bool keysLimited() const { return keysLimited_; }
    bool isPolling() const { return pollTimer_.has_value(); }

    void requestPermissions();
    void refreshStatus();
    void stopPolling();
    void continueIfGranted();

    static constexpr TimeService::Duration kPollInterval{1000};
    // The least room between the privacy note (or the help line) and Continue.
    static constexpr int kGapAboveContinue = 12;
    // The hint line's colour: readable on the step's background.
    static QColor hintColor();

    // The highlight behind the hint line a click on Continue lights up:
    // 1 at the click, fading to 0.
    qreal hintFlash() const { return hintFlash_; }
    void setHintFlash(qreal flash);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateView();
    // Continue pressed before it can lead on: the hint says what is missing.
    void answerBlockedContinue();
    QString whatToDo() const;

    OnboardingState& state_;
    bool micGranted_ = false;
    bool accessibilityGranted_ = false;
    bool keysLimited_ = false;
    QString keysNote_;
    DesktopKeysPanel* desktopKeys_ = nullptr;
    std::optional<TimeService::TimerId> pollTimer_;
    PermissionCard* micCard_;
    PermissionCard* accessibilityCard_;
    QLabel* hint_;
    PillButton* continue_;
    bool answered_ = false;
    qreal hintFlash_ = 0;
};

QWidget* makePermissionsStep(OnboardingState& state);

}  // namespace pralo

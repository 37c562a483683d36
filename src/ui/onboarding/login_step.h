#pragma once

#include <optional>

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "backend/apple_auth_manager.h"
#include "backend/google_auth_manager.h"
#include "core/time_service.h"
#include "surfaces/painted_button.h"

class QLabel;
class QPlainTextEdit;
class QSpacerItem;

namespace pralo {

class AppIconShape;
class BusyIndicator;

class OnboardingState;
class RevealEffect;
class TextButton;

// What the sign-in step knows and does, apart from its pixels: which sign-in
// runs, its last error, and the exits after a result. Main thread only.
class LoginFlow : public QObject {
    Q_OBJECT
public:
    enum class Appearance { Ready, Waiting, Failed };

    explicit LoginFlow(OnboardingState& state, QObject* parent = nullptr);
    ~LoginFlow() override;

    bool isLoading() const { return isLoading_; }
    // "apple" or "google": the sign-in last started.
    QString loadingProvider() const { return loadingProvider_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    Appearance appearance() const;
    // A sign-in succeeded: the step is on its way out.
    bool isSignedIn() const { return isSignedIn_; }

    // "Waiting for Apple sign-in..." or "Waiting for Google sign-in...".
    QString waitingText() const;
    // While a Google sign-in waits: the consent page's address, when no
    // browser could be opened for it. The user opens it by hand.
    std::optional<QString> addressToOpen() const { return addressToOpen_; }
    // "Sign in to continue" for a returning user (the marker exists), else
    // "Sign in to get started"; the marker is looked at on every call.
    static QString caption();
    // "v" and the application's version, "v?" without one.
    static QString versionLine();

    void signInWithApple();
    // Also the action of "Try again".
    void signInWithGoogle();
    void cancelSignIn();

    // 0.1 s after a successful sign-in the step is left.
    static constexpr TimeService::Duration kExitDelay{100};

signals:
    void changed();

private:
    // No browser took the sign-in page of `attempt`: the address to open by hand.
    void showAddressToOpen(quint64 attempt, const QUrl& address);
    void handleAppleResult(quint64 attempt, const AppleAuthManager::Result& result);
    void handleGoogleResult(quint64 attempt, const GoogleAuthManager::SignInResult& result);
    void fail(const QString& description);
    void finishSignIn(const QString& email, const QString& name);

    OnboardingState& state_;
    bool isLoading_ = false;
    bool isSignedIn_ = false;
    QString loadingProvider_;
    std::optional<QString> errorMessage_;
    std::optional<QString> addressToOpen_;
    // Results of an attempt that is no longer the latest change nothing.
    quint64 attempt_ = 0;
    std::optional<TimeService::TimerId> exitTimer_;
};

// One of the two sign-in buttons: a 260 x 48 capsule holding a mark and a title.
class SignInButton : public PaintedButton {
    Q_OBJECT
public:
    enum class Provider { Apple, Google };
    SignInButton(Provider provider, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {260, 48}; }
    // The face of the "G" on the Google badge.
    static QFont badgeFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Provider provider_;
};

// Step 0: sign in with Apple or Google. Its content comes in four timed
// stages; while a sign-in runs a waiting indicator with Cancel replaces the
// buttons; a failure shows its description and "Try again".
class LoginStep : public QWidget {
    Q_OBJECT
public:
    explicit LoginStep(OnboardingState& state, QWidget* parent = nullptr);
    ~LoginStep() override;

    LoginFlow& flow() { return *flow_; }

    // The reveal stages start 0, 0.2, 0.4 and 0.6 s after the step shows and
    // each takes 0.5 s.
    static constexpr int kRevealDelaysMs[4] = {0, 200, 400, 600};
    static constexpr int kRevealMs = 500;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void revealContent();
    void refresh();
    void placeContent();
    // The control the focus moves to as the sign-in area changes, when it is
    // on a control that goes (or the address to open appears); none when it
    // stays where it is.
    QWidget* focusAfterChange(QWidget* focus, bool waiting, bool addressComes) const;

    LoginFlow* flow_;
    bool revealed_ = false;
    QSpacerItem* topSpace_;
    // The page's height with the buttons showing, without the room above it.
    int readyHeight_ = 0;
    RevealEffect* iconReveal_;
    RevealEffect* headlineReveal_;
    RevealEffect* subtitleReveal_;
    RevealEffect* buttonsReveal_;
    AppIconShape* icon_;
    QWidget* buttonBlock_;
    QWidget* waitingBlock_;
    QLabel* caption_;
    SignInButton* apple_;
    SignInButton* google_;
    TextButton* cancel_;
    QLabel* waitingText_;
    QWidget* noBrowser_;
    QPlainTextEdit* address_;
    QLabel* error_;
    TextButton* tryAgain_;
};

QWidget* makeLoginStep(OnboardingState& state);

}  // namespace pralo

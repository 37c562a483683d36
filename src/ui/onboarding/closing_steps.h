#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace pralo {

class ChordOffer;
class OnboardingState;

// One card of the features step.
struct FeatureItem {
    QString icon;
    QColor color;
    QString name;
    QString desc;
};

// The six features, the second naming the profession (`Config.profession`).
QList<FeatureItem> featureItems(const QString& profession);

// What works without further set-up; Continue leads to the contact e-mail.
class FeaturesStep : public QWidget {
    Q_OBJECT
public:
    explicit FeaturesStep(OnboardingState& state, QWidget* parent = nullptr);

private:
    OnboardingState& state_;
};

// The contact e-mail: asks for an address for tips and updates. It moves on
// by itself when the sign-in already stored a usable address (not one of
// Apple's private relay addresses).
class EmailCollectionStep : public QWidget {
    Q_OBJECT
public:
    explicit EmailCollectionStep(OnboardingState& state, QWidget* parent = nullptr);

    static bool hasUsableStoredEmail();
    void submit();
    void skip();
    QString errorMessage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    OnboardingState& state_;
    QLineEdit* field_;
    QLabel* error_;
    bool checked_ = false;
};

// The last step: three tips for the profession, the version, and "Start
// Voice Typing", which marks the first run done, sends the profile in the
// background and ends the onboarding. Where the desktop runs a command for
// the trigger and no chord runs it yet (bound by hand, or not at all), the
// step offers Add Shortcuts (or names the command to bind) below the tips,
// which speak of that shortcut; a chord bound meanwhile is named at once.
class DoneStep : public QWidget {
    Q_OBJECT
public:
    explicit DoneStep(OnboardingState& state, QWidget* parent = nullptr);
    void startVoiceTyping();
    // "v" and the application's version, "v?" without one.
    static QString versionLine();

private:
    void followTrigger();

    OnboardingState& state_;
    // Each tip's label with its text as the profession tables have it.
    QList<QPair<QLabel*, QString>> tipTexts_;
    ChordOffer* offer_ = nullptr;
};

QWidget* makeFeaturesStep(OnboardingState& state);
QWidget* makeEmailCollectionStep(OnboardingState& state);
QWidget* makeDoneStep(OnboardingState& state);

}  // namespace pralo

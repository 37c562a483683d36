#pragma once

#include <optional>

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/time_service.h"

class QLabel;
class QVariantAnimation;

namespace pralo {

class OnboardingState;

// One demonstration: a sentence and the application it was dictated into.
struct WelcomeDemoEntry {
    QString sentence;
    QString app;
    QString bundleId;
    QString icon;  // symbol shown when the application is not installed
    QColor color;
};

// The eight demonstrations, in the order they play.
const QList<WelcomeDemoEntry>& welcomeDemos();

// The icon of a demo's application when it is installed here: the
// application's bundle id stands for the desktop files of the same
// application on Linux. A null icon when none is installed.
QIcon installedDemoAppIcon(const QString& bundleId);

// The demonstration's timing, apart from its pixels. While it runs it cycles:
// the key goes down (phase 1), the waveform listens (phase 2), the key comes
// up and the sentence types itself out at 50 characters a second (phase 3),
// stays 2.5 s, goes, and the next demo starts 0.3 s later. The first cycle
// after `start` waits 0 s and 0.8 s where later ones wait 0.3 s and 1.5 s.
// Every wait runs on the time service and stops with the demo.
class WelcomeDemo : public QObject {
    Q_OBJECT
public:
    explicit WelcomeDemo(QObject* parent = nullptr);
    ~WelcomeDemo() override;

    void start();
    void stop();

    // 1 key held, waiting; 2 key held, listening; 3 key up, text.
    int phase() const { return phase_; }
    int sentenceIndex() const { return sentenceIndex_; }
    const WelcomeDemoEntry& current() const;
    bool showText() const { return showText_; }
    int revealedChars() const { return revealedChars_; }
    bool isFirstRun() const { return isFirstRun_; }
    bool isKeyHeld() const { return phase_ == 1 || phase_ == 2; }
    // The part of the sentence on screen, and whether it is still typing.
    QString revealedText() const;
    bool isTyping() const;
    // Timers it holds right now (the typing ticker included).
    bool hasPendingWork() const { return pending_.has_value() || revealTimer_.has_value(); }

    static constexpr TimeService::Duration kTick{20};

signals:
    void changed();

private:
    void beginCycle();
    void schedule(TimeService::Duration delay, void (WelcomeDemo::*next)());
    void listen();
    void type();
    void tick();
    void clear();
    void advance();
    void stopReveal();

    int phase_ = 2;
    int sentenceIndex_ = 0;
    bool showText_ = false;
    int revealedChars_ = 0;
    bool isFirstRun_ = true;
    TimeService::Duration listenDelay_{0};
    TimeService::Duration typeDelay_{0};
    std::optional<TimeService::TimerId> pending_;
    std::optional<TimeService::TimerId> revealTimer_;
};

// The demo line: the sentence typing out with its cursor, or the listening
// waveform of 20 bars, or nothing; the two fade into each other over 0.25 s.
// The bars swing only while they show.
class DemoLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal textOpacity READ textOpacity WRITE setTextOpacity)
    Q_PROPERTY(qreal barsOpacity READ barsOpacity WRITE setBarsOpacity)
public:
    explicit DemoLine(QWidget* parent = nullptr);
    void set(const QString& text, bool cursorVisible, bool showText, bool showBars);

    qreal textOpacity() const { return textOpacity_; }
    void setTextOpacity(qreal opacity);
    qreal barsOpacity() const { return barsOpacity_; }
    void setBarsOpacity(qreal opacity);
    bool areBarsSwinging() const;
    QString text() const { return text_; }
    bool isCursorVisible() const { return cursorVisible_; }

    static constexpr int kBars = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSwing();

    QString text_;
    bool cursorVisible_ = false;
    qreal textOpacity_ = 0;
    qreal barsOpacity_ = 0;
    bool barsWanted_ = false;
    double barTargets_[kBars] = {};
    qreal swingTime_ = 0;  // seconds since the bars came
    QVariantAnimation* swing_;
};

// The application row under the demo line: the application's icon (or its
// symbol) and its name, cross-fading to the next demo over 0.3 s.
class DemoAppRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal fade READ fade WRITE setFade)
public:
    explicit DemoAppRow(QWidget* parent = nullptr);
    void setDemo(const WelcomeDemoEntry& demo, bool animated);
    QString appName() const { return current_.app; }
    // Whether the installed application's icon (rather than the symbol) shows.
    bool showsInstalledIcon() const { return !currentIcon_.isNull(); }

    qreal fade() const { return fade_; }
    void setFade(qreal fade);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawRow(QPainter& painter, const WelcomeDemoEntry& demo, const QIcon& icon);

    WelcomeDemoEntry current_;
    QIcon currentIcon_;
    WelcomeDemoEntry previous_;
    QIcon previousIcon_;
    qreal fade_ = 1.0;
};

// The demo's own key: held it glows red and says "recording", released it
// says the trigger's name (the key's, or the desktop's chord).
class DemoKey : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal heldProgress READ heldProgress WRITE setHeldProgress)
public:
    explicit DemoKey(const QString& name, QWidget* parent = nullptr);
    void setHeld(bool held, bool animated);
    bool isHeld() const { return held_; }
    QString shownText() const;

    qreal heldProgress() const { return progress_; }
    void setHeldProgress(qreal progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    bool held_ = true;
    qreal progress_ = 1.0;
};

// Step 1: the animated demonstration of dictation and "Get Started".
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(OnboardingState& state, QWidget* parent = nullptr);
    ~WelcomeStep() override;

    WelcomeDemo& demo() { return *demo_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    OnboardingState& state_;
    WelcomeDemo* demo_;
    bool started_ = false;
    DemoLine* line_;
    DemoAppRow* appRow_;
    DemoKey* key_;
};

QWidget* makeWelcomeStep(OnboardingState& state);

}  // namespace pralo

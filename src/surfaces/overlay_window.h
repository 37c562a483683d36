#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/time_service.h"
#include "platform/pointer_watcher.h"
#include "surfaces/pill_content_view.h"

namespace pralo {

class Config;

// The floating pill shown while dictating or in a meeting, and host of the AI
// result panel in its place. One instance for the whole run, main thread only.
//
// Each show operation and hide work in two phases: the controller's fields
// change before the call returns, and the window work is queued to the main
// event loop, so it runs after the caller's turn, in call order.
class OverlayWindow {
public:
    // `config` is read whenever a pill is shown. `pointerWatcher` (optional)
    // lets the result panel close on a click elsewhere on the screen.
    explicit OverlayWindow(Config& config, PointerWatcher* pointerWatcher = nullptr);
    virtual ~OverlayWindow();

    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // An empty appName means none.
    virtual void showRecording(bool isReplacing, const QString& appName);
    virtual void showWarmingUp(bool isReplacing, const QString& appName);
    // Where the text goes became known after the recording or warming-up
    // pill showed: the application and "Replace" badges follow, the timer
    // and the command mode stay.
    virtual void showTarget(bool isReplacing, const QString& appName);
    virtual void showMeeting();
    virtual void updateMeetingTime(double seconds);
    virtual void showProcessing();
    virtual void showTranscriptionProgress(int current, int total);
    virtual void showCommandMode();
    virtual void showAIResult(const QString& text);
    // The paste did not reach the application: says for kPasteByHandTime that
    // the text is on the clipboard and that `keys` paste it, then hides.
    // Where the desktop's consent to press keys was refused or ended, the
    // pill offers "Allow Pasting": a click asks the desktop again (with the
    // window that says what to answer beside the question) and the pill
    // gives way; a yes is confirmed on the pill.
    virtual void showPasteByHand(const QString& keys);
    // The application the paste went to neither took it nor answers: says
    // for kPasteByHandTime that it is not responding and that the text is on
    // the clipboard (it pastes it once it answers), then hides.
    virtual void showNotResponding(const QString& appName);
    // The pill's "Allow Pasting".
    void askConsentFromPill();
    // A request waits to be sent again, or a kept recording is tried again:
    // "Trying again…" on the processing pill (made when none shows), with
    // its cancel offer.
    virtual void showRetrying();
    // The text is ready and waits for an earlier dictation still on its way:
    // kWaitingForEarlier on the processing pill, with its cancel offer (a
    // stop ends the earlier one's wait).
    virtual void showWaitingForEarlier();
    static inline const QString kWaitingForEarlier =
        QStringLiteral("Waiting for the dictation before");
    // The transcription failed: `text` in red and a "Try Again" button
    // (none without `tryAgain`); it stays until the next pill or a hide.
    virtual void showTranscriptionFailed(const QString& text, std::function<void()> tryAgain);
    // The microphone does not answer the recording's start: kMicrophoneNotAnswering
    // in red; it stays until the next pill or a hide.
    virtual void showMicrophoneNotAnswering();
    static inline const QString kMicrophoneNotAnswering =
        QStringLiteral("The microphone is not answering");
    // A short word of where the text went, for kNoticeTime.
    virtual void showNotice(const QString& text);
    static constexpr TimeService::Duration kNoticeTime{4000};
    // A dictation stopped while it waited is kept in History: kKeptInHistory
    // for kKeptNoticeTime, with "Try Again" (none without `tryAgain`).
    virtual void showKeptInHistory(std::function<void()> tryAgain);
    static inline const QString kKeptInHistory =
        QStringLiteral("Stopped \u2014 the recording is kept in History");
    static constexpr TimeService::Duration kKeptNoticeTime{2000};
    virtual void hide();
    virtual void teardown();
    virtual void createPillWindow();
    virtual void resizePill(double width);
    // Resizes the pill to `wanted`, or wider where what it shows needs it.
    void fitPill(double wanted);
    virtual void startPillTimer();
    virtual void tick();

    // What the notice says for the keys that paste.
    static QString pasteByHandText(const QString& keys) {
        return QStringLiteral("On the clipboard \u2014 press ") + keys;
    }
    static QString notRespondingText(const QString& appName) {
        return (appName.isEmpty() ? QStringLiteral("The application") : appName) +
               QStringLiteral(" is not responding \u2014 the text is on the clipboard");
    }
    static constexpr TimeService::Duration kPasteByHandTime{4000};
    // With a button to press, long enough to reach it.
    static constexpr TimeService::Duration kPasteByHandOfferTime{8000};
    static inline const QString kAllowPasting = QStringLiteral("Allow Pasting");
    static inline const QString kPastingAllowed = QStringLiteral("Pasting allowed");
    // What a screen reader hears the states called, where no text on the
    // pill says it.
    static inline const QString kRecordingState = QStringLiteral("Recording");
    static inline const QString kProcessingState = QStringLiteral("Processing");

    // Closes the result panel when `globalPosition` lies outside it.
    void handleOutsideClick(QPoint globalPosition);

    // What a click on the "tap to stop" hint does.
    std::function<void()> onCancel;

    // State, for the owner and for tests.
    QWidget* window() const { return window_; }
    PillContentView* contentView() const { return contentView_; }
    bool hasTimer() const { return timer_.has_value(); }
    const std::optional<QString>& mode() const { return mode_; }
    bool hasRecordStart() const { return recordStart_.has_value(); }
    bool hasProcStart() const { return procStart_.has_value(); }
    bool expanded() const { return expanded_; }
    const QString& currentAppName() const { return currentAppName_; }
    double pillW() const { return pillW_; }
    bool hasClickMonitor() const { return clickMonitor_.has_value(); }

    // Height of the result panel for a text: its wrapped height plus the
    // panel's chrome, between 120 and 480.
    static double resultPanelHeight(const QString& text);
    // Width of a text in the badge font and in the display font.
    static double badgeTextWidth(const QString& text);
    static double displayTextWidth(const QString& text, bool monospacedDigitFallback = false);

private:
    // The desktop has answered something; the consent question's pill follows.
    void followSessionKeys();
    // An amber notice of `text` for a few seconds (longer with "Allow
    // Pasting" offered), then the pill hides.
    void showByHandNotice(const QString& text, bool offer);
    // `text` on the processing pill in place of "Processing" (a wait that
    // goes on), keeping its badges and its cancel offer (`offerStop`: making
    // it, once the pill has grown to offer it).
    void showWaitWords(const QString& text, bool offerStop);
    void presentKeptInHistory(std::function<void()> tryAgain);
    // Hides a message pill `shown` after it came, unless a newer pill came.
    static std::function<void(OverlayWindow&, quint64 serial)> hideAfter(
        TimeService::Duration shown);
    // What a newly shown recording, warming-up or meeting pill displays.
    struct PillLook {
        QString appLabel{};
        bool isReplacing = false;
        bool isOffline = false;
        QString langCode{};
        QColor dotColor{};
        QColor glowColor{};
        bool isPulsing = false;
        QString displayText{};
        bool useCompactDisplayFont = false;
        // What the state is called where no text says it ("Recording").
        QString stateText{};
        // An action of the pill's own, drawn as a button after the text.
        QString actionText{};
        std::function<void()> action{};
    };
    // On the main thread: puts `look` on the pill (clearing what an earlier
    // mode showed) and brings the pill in at width pillW_.
    void presentPill(const PillLook& look, bool startTimer);
    // A message in place of whatever the pill showed (a failure, a notice,
    // where the text waits): `text` in the compact font with the given dot,
    // told to a screen reader, and an action capsule titled `actionTitle`
    // that runs `action` (none when empty; clicks pass through a pill
    // without one). `then` finishes it on the main thread, given this
    // message's serial.
    void showMessagePill(const QString& mode, const QColor& dot, const QColor& glow,
                         const QString& text, const QString& actionTitle,
                         std::function<void()> action,
                         std::function<void(OverlayWindow&, quint64 serial)> then);
    double appBadgesWidth(bool isReplacing) const;
    // The width a pill needs for what `shown` draws.
    static double widthFor(const PillLayoutInput& shown);
    // A running counter that outgrows the pill widens it.
    void growToShow();
    void onMain(std::function<void(OverlayWindow&)> step);
    void stopTimer();
    void removeClickMonitor();
    double secondsSince(double start) const;
    double now() const;
    QString appBadgeName(const QString& appName) const;
    QString languageBadge() const;
    void setIgnoresMouse(QWidget* window, bool ignores);
    // Makes a window that takes clicks take them on the whole of its current size.
    static void refreshInputRegion(QWidget* window);
    void fadeIn(QWidget* window, double seconds, bool easeOut);
    void fadeOutAndDrop(QWidget* window);
    void orderFront(QWidget* window);

    Config& config_;
    PointerWatcher* pointerWatcher_;
    // Context of queued steps and timer callbacks: dies with the controller, so
    // steps and ticks still pending afterwards do nothing.
    std::unique_ptr<QObject> guard_;

    QPointer<QWidget> window_;
    QPointer<PillContentView> contentView_;
    std::optional<TimeService::TimerId> timer_;
    std::optional<double> recordStart_;  // monotonic seconds
    std::optional<QString> mode_;
    std::optional<double> procStart_;  // monotonic seconds
    bool expanded_ = false;
    QString currentAppName_;
    bool shownReplacing_ = false;  // the "Replace" badge is on the pill
    double pillW_;
    std::optional<PointerWatcher::MonitorId> clickMonitor_;

    // Counts show calls, so a hide queued before a show of the same turn does
    // not wipe the fields that show has just set.
    quint64 showSerial_ = 0;
    // A message that waits for the timed message of that serial to end.
    std::optional<std::pair<quint64, std::function<void()>>> afterMessage_;
    // A question asked from the pill waits for its answer; it has been seen open.
    bool waitingForConsent_ = false;
    bool questionSeen_ = false;
};

}  // namespace pralo

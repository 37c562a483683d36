#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QVariant>

namespace pralo {

// Names of the in-process notifications.
namespace Notifications {
inline constexpr const char* HotkeyChanged = "PraloHotkeyChanged";  // object: the key name
inline constexpr const char* HotkeyPause = "PraloHotkeyPause";
inline constexpr const char* HotkeyResume = "PraloHotkeyResume";
inline constexpr const char* UserDidSignOut = "PraloUserDidSignOut";
inline constexpr const char* MicModeChanged = "PraloMicModeChanged";
inline constexpr const char* InputDeviceChanged = "PraloInputDeviceChanged";
// Config::save() wrote the settings; open views take in what others changed.
inline constexpr const char* ConfigSaved = "PraloConfigSaved";
// A data file could not be written (object: the SaveProblem to tell); the data
// stays in memory and the next save, or the quit, writes it.
inline constexpr const char* DataSaveFailed = "PraloDataSaveFailed";
// The statistics changed: a dictation or meeting was recorded, or the
// backend's figures came in; open views show the new figures.
inline constexpr const char* StatsChanged = "PraloStatsChanged";
// What the desktop does with the trigger and the paste changed (a shortcut
// was bound or changed, the key session opened or closed).
inline constexpr const char* SessionKeysChanged = "PraloSessionKeysChanged";
// The recordings kept for another try changed (one kept, removed, tried).
inline constexpr const char* KeptRecordingsChanged = "PraloKeptRecordingsChanged";
// The user asked to transcribe a kept recording again from History (object:
// its id).
inline constexpr const char* RetryKeptRecording = "PraloRetryKeptRecording";
// A speech service answered a transcription (whatever it heard): audio kept
// because it did not answer before may go again.
inline constexpr const char* SpeechServiceAnswered = "PraloSpeechServiceAnswered";
}  // namespace Notifications

// The in-process notification hub. Observers always run on the main thread; a
// post from another thread is queued there.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    void post(const QString& name, const QVariant& object = QVariant());

    // While one lives, what the main thread posts reaches the observers from
    // the event loop, not at once: told after, or never when the loop does
    // not turn again. For work that must not run observers that draw (the
    // keeping at a display that is gone). Main thread only.
    class Deferral {
    public:
        Deferral();
        ~Deferral();
        Deferral(const Deferral&) = delete;
        Deferral& operator=(const Deferral&) = delete;
    };

    // Calls `handler` for every notification named `name` until `context` is
    // destroyed or the returned connection is disconnected.
    QMetaObject::Connection observe(const QString& name, const QObject* context,
                                    std::function<void(const QVariant&)> handler);

signals:
    void posted(const QString& name, const QVariant& object);

private:
    NotificationCenter() = default;

    int deferrals_ = 0;  // main thread
};

}  // namespace pralo

#pragma once

#include <functional>

#include <QCoro/QCoroTask>

#include "core/app_parts.h"

namespace pralo {

class AudioRecorder;
class MeetingModeController;

// The meeting controller as the application delegate drives it. The
// controller is asked for only when a meeting is first wanted, so nothing of
// it exists at start-up; until then no meeting runs.
class ControllerMeetingEngine : public MeetingEngine {
public:
    // The microphone recorder behind the delegate's recorder (none: meetings
    // cannot start).
    using RecorderOf = std::function<AudioRecorder*(DictationRecorder&)>;
    // The controller to drive (the shared one by default).
    using ControllerSource = std::function<MeetingModeController&()>;

    explicit ControllerMeetingEngine(RecorderOf recorderOf, ControllerSource controller = {});

    // A meeting counts as active until its stop has finished saving it.
    bool isActive() const override;
    MeetingPhase phase() const override;
    bool hasSegments() const override;
    bool isMeetingMode() const override;
    double elapsedTime() const override;
    void clearForNewMeeting() override;
    bool start(DictationRecorder& recorder) override;
    QCoro::Task<bool> stop() override;
    QCoro::Task<> finishForQuit() override;
    // AI notes of the meeting that has just stopped.
    QCoro::Task<> generateEnhancedNotes() override;

    // After the start: when a saved meeting keeps parts that an earlier run
    // could not get transcribed (a look at the meetings folder, off the main
    // thread), the controller is made and sends them again; else nothing of
    // it is made.
    QCoro::Task<> sendKeptParts();

    // The controller once a meeting was asked for; null before.
    MeetingModeController* existingController() const { return controller_; }

private:
    MeetingModeController& controller();

    RecorderOf recorderOf_;
    ControllerSource source_;
    MeetingModeController* controller_ = nullptr;
};

}  // namespace pralo

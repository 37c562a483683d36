#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "core/session_keys.h"
#include "speech/voice_profile.h"

namespace pralo {

// What the set-up steps use of the rest of the application: the shared
// transcriber, the voice profile, the checks behind the two permissions and
// the desktop's programs. The application uses `standard()`; tests put their
// own in place with `OnboardingServices::shared() = ...`.
struct OnboardingServices {
    // The text the shared transcriber makes of a recording; none when it failed.
    std::function<QCoro::Task<std::optional<QString>>(QString audioFile)> transcribe;
    // Builds and saves the voice profile from a recording; none when it cannot.
    std::function<std::optional<VoiceProfileData>(QString audioFile)> createProfile;
    // The sound server answers and has a default source a recording can open.
    std::function<bool()> microphoneReady;
    // The trigger key can be watched and text typed (XInput2 and XTest).
    std::function<bool()> accessibilityReady;
    // How the trigger and the paste work on this desktop (absent: a held key
    // and a paste everywhere, as on X11).
    std::function<SessionKeys()> sessionKeys;
    // Starts a desktop program with a fixed argument list, on its own.
    std::function<bool(const QString& program, const QStringList& arguments)> startProgram;
    // The full path of an installed program, or empty.
    std::function<QString(const QString& program)> findProgram;
    // The desktop shows a tray for Tandril's icon.
    std::function<bool()> trayAvailable;

    static OnboardingServices standard();
    static OnboardingServices& shared();
};

}  // namespace pralo

#pragma once

#include "core/notification_center.h"
#include "core/session_keys.h"

namespace pralo::test {

// Puts the process-wide source of the desktop's keys (and the asker of its
// consent) back to none when the test ends, however it ends.
struct SessionKeysGuard {
    SessionKeysGuard() = default;
    SessionKeysGuard(const SessionKeysGuard&) = delete;
    SessionKeysGuard& operator=(const SessionKeysGuard&) = delete;
    ~SessionKeysGuard() {
        setSessionKeysSource({}, {});
        setPasteConsentAsker({});
    }
};

// A desktop with the keys a test sets, whose consent question is asked by
// counting: each ask opens it (Asking), `answer` closes it; both are told as
// the real desktop tells them.
struct ConsentQuestionDesktop : SessionKeysGuard {
    ConsentQuestionDesktop(SessionKeys::Desktop desktop, SessionKeys::Trigger trigger,
                           SessionKeys::Consent consent) {
        keys.desktop = desktop;
        keys.trigger = trigger;
        keys.consent = consent;
        setSessionKeysSource([this] { return keys; }, {});
        setPasteConsentAsker([this](const QString&) {
            ++asked;
            answer(SessionKeys::Consent::Asking);
        });
    }
    void answer(SessionKeys::Consent consent) {
        keys.consent = consent;
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    }

    SessionKeys keys;
    int asked = 0;
};

}  // namespace pralo::test

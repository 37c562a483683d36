#pragma once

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

}  // namespace pralo::test

#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QtGlobal>

#include "core/http_client.h"

namespace pralo {

// The requests that hand a peer no audio, by what they may take. Speech and
// language-model requests take limits that fit their audio
// (RequestLimits::forAudio).
enum class PeerRequest {
    Backend,              // registration, configuration, heartbeat, events, login, profile
    BackendStatsSync,     // the statistics sync, whose answer may carry the whole history
    BackendMeetingEmail,  // the backend renders a meeting's notes and sends the e-mail
    GoogleSignIn,         // the token exchange (and refresh) and the user info
    ApplePoll,            // one look at how an Apple sign-in stands
    UpdateFeed,           // the update check's feed
};

// What one kind of request may take: its upload may send no byte for
// `time.uploadStall`, its whole answer must come within `time.answer` of the
// upload's end, a peer that must answer promptly may not fall silent for
// `time.idle`, and the answer may hold at most `answerBytes`. What the
// peer needs, with a margin: a peer that trickles or grows past a limit
// fails the request instead of holding it.
struct PeerLimits {
    HttpRequest::WorkLimits time;
    qint64 answerBytes = 0;
};

// The limits of `kind`.
PeerLimits peerLimits(PeerRequest kind);

// `request` with the limits of `kind`.
HttpRequest& withPeerLimits(HttpRequest& request, PeerRequest kind);

// Tests: `limits` answers for the kinds it gives a value for, in place of
// the table, until it is cleared (empty function).
void setPeerLimitsForTesting(std::function<std::optional<PeerLimits>(PeerRequest)> limits);

}  // namespace pralo

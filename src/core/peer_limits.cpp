#include "core/peer_limits.h"

#include "core/answer_limits.h"

namespace pralo {

namespace {

using namespace std::chrono_literals;

std::function<std::optional<PeerLimits>(PeerRequest)>& testLimits() {
    static std::function<std::optional<PeerLimits>(PeerRequest)> limits;
    return limits;
}

PeerLimits tableLimits(PeerRequest kind) {
    switch (kind) {
        // The backend answers promptly: nothing either way for 5 s is its own
        // time-out (the e-mail aside).
        case PeerRequest::Backend:
            // A few hundred bytes each way; the answer comes within a second
            // or two, and a busy moment gets as much again.
            return {{5s, 10s, 5s}, answer_limits::kBackend};
        case PeerRequest::BackendStatsSync:
            // The answer may carry the whole history with its texts: tens of
            // megabytes on a slow line.
            return {{5s, 60s, 5s}, answer_limits::kBackendStatsSync};
        case PeerRequest::BackendMeetingEmail:
            // The body may carry a long meeting's transcript, and the backend
            // hands the e-mail to its mail service before it answers: its
            // silence meanwhile is no failure, only the answer's limit is.
            // Cutting it short would tell an e-mail that went out as failed.
            return {{5s, 30s}, answer_limits::kBackend};
        case PeerRequest::GoogleSignIn:
            // Google's own time-out for these is a minute; the user waits at
            // the sign-in meanwhile, so no longer than that.
            return {{20s, 60s}, answer_limits::kGoogle};
        case PeerRequest::ApplePoll:
            // Polled every two seconds: a poll that takes longer than a few
            // of those is given up and the next one asks afresh.
            return {{10s, 10s}, answer_limits::kBackend};
        case PeerRequest::UpdateFeed:
            // A small file, asked for when the user or the timer wants to know.
            return {{20s, 30s}, answer_limits::kUpdateFeed};
    }
    return {{5s, 10s, 5s}, answer_limits::kBackend};
}

}  // namespace

PeerLimits peerLimits(PeerRequest kind) {
    if (const auto& replaced = testLimits()) {
        if (const std::optional<PeerLimits> limits = replaced(kind)) return *limits;
    }
    return tableLimits(kind);
}

HttpRequest& withPeerLimits(HttpRequest& request, PeerRequest kind) {
    const PeerLimits limits = peerLimits(kind);
    return request.setWorkLimits(limits.time).setAnswerLimit(limits.answerBytes);
}

void setPeerLimitsForTesting(std::function<std::optional<PeerLimits>(PeerRequest)> limits) {
    testLimits() = std::move(limits);
}

}  // namespace pralo

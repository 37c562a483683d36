#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>

#include "core/http_client.h"

namespace pralo {

// A request to a speech or language-model service that fails for a reason
// that may pass (no connection, a time-out, a reset, 408, 429, 5xx) is sent
// again, twice at most; one that will not pass (a refused key, a request the
// service rejects) is not.
namespace RequestRetry {

using std::chrono::milliseconds;

// The pauses before the second and the third attempt.
inline constexpr std::array<milliseconds, 2> kPauses{milliseconds(1000), milliseconds(3000)};
// A service that asks for a longer pause (Retry-After) is not waited for:
// the user would rather hear now that it failed.
inline constexpr milliseconds kLongestRetryAfter{10000};

// A service that let two attempts run out of time is not asked a third time:
// the user hears of it while the words are still fresh (a dictation of a few
// seconds is told within about a minute and a quarter).
inline constexpr int kMostTimeOuts = 2;

// Whether a request that ended so may succeed when sent again.
bool mayPass(const HttpResponse& response);

// The pause before sending again a request that has failed `failures` times,
// the last time with `response`; none when it is not sent again. A
// Retry-After (seconds or an HTTP date, measured against `now`) of at most
// kLongestRetryAfter takes the place of the usual pause.
std::optional<milliseconds> pauseBefore(const HttpResponse& response, int failures,
                                        const QDateTime& now);

}  // namespace RequestRetry

// How long a request to a speech or language-model service may take: no byte
// of the upload for kUploadStall fails it at once, and after the upload the
// answer has kAnswerWait plus a tenth of the audio's length. A stall is a
// failure that may pass (a time-out).
namespace RequestLimits {

inline constexpr std::chrono::milliseconds kUploadStall{20000};
inline constexpr std::chrono::milliseconds kAnswerWait{30000};

// The limits of a request about `audioSeconds` of audio (0 for a text
// prompt). PRALO_UPLOAD_STALL_MS and PRALO_ANSWER_WAIT_MS, when set to a
// positive number of milliseconds, take the place of the two constants, so
// trials against a loopback peer that stalls need no long wait.
HttpRequest::WorkLimits forAudio(double audioSeconds);

}  // namespace RequestLimits

// Sends `request` through `client`, and again after the pauses of
// RequestRetry while it fails for a reason that may pass. The request's
// cancel handle, or the destruction of its context object, ends a pause at
// once (the answer is then `Cancelled`); the handle is told of every pause
// (HttpCancel::onRetryWait). `onSend`, when given, runs each time the request
// goes out. A retry may go out after whoever asked has stopped waiting, so
// `onSend` holds only what it owns (shared state, never a reference into the
// asker's frame). Returns the last answer.
QCoro::Task<HttpResponse> sendRetrying(HttpRequest request, HttpClient* client = nullptr,
                                       std::function<void()> onSend = {});

}  // namespace pralo

/*
 * Decides whether and when a failed service request is sent again, and runs the retry loop.
 * mayPass sorts failures into those worth repeating and those that are final, and pauseBefore
 * turns the failure count and any Retry-After header into a pause. sendRetrying sends the request,
 * checks the result, logs it, and then awaits a CancellablePause, which resumes on whichever comes
 * first: its timer, the cancel handle or the destruction of the context object. RequestLimits
 * separately derives the upload and answer limits from the audio length and two environment
 * overrides.
 */
#include "core/request_retry.h"

#include <cmath>
#include <coroutine>
#include <memory>

#include <QLocale>
#include <QPointer>
#include <QTimeZone>

#include "core/log.h"
#include "core/time_service.h"

namespace pralo {

namespace RequestRetry {

namespace {

// The pause a Retry-After header asks for; none when absent or unreadable.
std::optional<milliseconds> retryAfter(const HttpResponse& response, const QDateTime& now) {
    const QByteArray value = response.header("Retry-After").trimmed();
    // An empty or blank value asks for no particular pause, so pauseBefore falls back to its
    // table.
    if (value.isEmpty()) return std::nullopt;
    bool number = false;
    const qlonglong seconds = value.toLongLong(&number);
    // Example: "120" gives 120000 ms, which pauseBefore then refuses because it exceeds
    // kLongestRetryAfter.
    if (number) {
        if (seconds < 0) return std::nullopt;
        // Anything beyond a day is as good as never.
        return milliseconds(std::min<qlonglong>(seconds, 86400) * 1000);
    }
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(value),
                                           QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!at.isValid()) return std::nullopt;
    // The format carries no zone, so the parsed time is set to UTC, as its trailing GMT says. A
    // date already in the past gives a zero pause.
    at.setTimeZone(QTimeZone::utc());
    return milliseconds(std::max<qint64>(0, now.msecsTo(at)));
}

}  // namespace

bool mayPass(const HttpResponse& response) {
    switch (response.error) {
        case HttpError::None:
            // Only a received status of 408, 429 or 500 to 599 can pass; every other status,
            // including the rest of 4xx, is final.
            return response.status == 408 || response.status == 429 ||
                   (response.status >= 500 && response.status <= 599);
        case HttpError::Refused:
        case HttpError::HostNotFound:
        case HttpError::TimedOut:
        case HttpError::ConnectionClosed:
        case HttpError::Network:
            return true;
        case HttpError::InvalidRequest:
        case HttpError::Tls:
        case HttpError::Redirect:
        case HttpError::Protocol:
        case HttpError::Cancelled:
        case HttpError::File:
        case HttpError::ChecksumMismatch:
        case HttpError::TooLarge:
            break;
    }
    return false;
}

std::optional<milliseconds> pauseBefore(const HttpResponse& response, int failures,
                                        const QDateTime& now) {
    // failures runs from 1 to kPauses.size(), that is 1 or 2. A third failure gets no pause, so at
    // most three attempts go out.
    if (failures < 1 || failures > static_cast<int>(kPauses.size()) || !mayPass(response)) {
        return std::nullopt;
    }
    if (response.hasAnswer()) {
        if (const auto asked = retryAfter(response, now)) {
            // A Retry-After longer than the limit stops the retries altogether rather than being
            // shortened.
            if (*asked > kLongestRetryAfter) return std::nullopt;
            return *asked;
        }
    }
    // Example: the first failure waits kPauses[0], 1000 ms, and the second waits kPauses[1], 3000
    // ms.
    return kPauses[static_cast<size_t>(failures - 1)];
}

}  // namespace RequestRetry

namespace RequestLimits {

namespace {

std::chrono::milliseconds fromEnvironment(const char* name, std::chrono::milliseconds fallback) {
    bool set = false;
    const int value = qEnvironmentVariableIntValue(name, &set);
    // An unset, non-numeric, zero or negative value keeps the built-in limit.
    return set && value > 0 ? std::chrono::milliseconds(value) : fallback;
}

}  // namespace

// Example: 30 s of audio adds 3000 ms, so the answer may take kAnswerWait plus 3 s. A NaN,
// infinite or non-positive length adds nothing, and any length is capped at a day, which adds at
// most 8 640 000 ms.
HttpRequest::WorkLimits forAudio(double audioSeconds) {
    // A tenth of the audio, in milliseconds: 100 per second.
    const auto forTheAudio = std::chrono::milliseconds(
        std::isfinite(audioSeconds) && audioSeconds > 0
            ? static_cast<qint64>(std::min(audioSeconds, 86400.0) * 100.0)
            : 0);
    return {fromEnvironment("PRALO_UPLOAD_STALL_MS", kUploadStall),
            fromEnvironment("PRALO_ANSWER_WAIT_MS", kAnswerWait) + forTheAudio};
}

}  // namespace RequestLimits

namespace {

using std::chrono::milliseconds;

// Resumes after `pause`, or at once when `cancel` is cancelled or `context`
// destroyed meanwhile; true when the pause ran out.
struct CancellablePause {
    milliseconds pause;
    HttpCancelHandle cancel;
    std::optional<QPointer<QObject>> context;

    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool elapsed = false;
        // The service the timer went to (a test's may be replaced meanwhile).
        TimeService* time = nullptr;
        TimeService::TimerId timer = 0;
        HttpCancelHandle cancel;
        std::optional<quint64> cancelId;
        QMetaObject::Connection contextGone;

        // Ends the pause once, whichever comes first.
        void resume(bool ranOut) {
            // The resumed flag turns later triggers into no-ops: the timer, the destruction of the
            // context and the cancel handle may each call this.
            if (resumed) return;
            resumed = true;
            elapsed = ranOut;
            // A timer left behind fires into a pause that is over; only the
            // service still in use is certain to be alive.
            if (!ranOut && time == &TimeService::shared()) time->cancel(timer);
            if (cancel && cancelId) cancel->forget(*cancelId);
            QObject::disconnect(contextGone);
            // The coroutine is resumed last, after every hook is detached, because it may run on
            // and destroy the awaiter.
            handle.resume();
        }
    };
    // The state is shared so that callbacks can hold only weak references; once the awaiter and
    // its state are gone, a late timer or signal finds nothing to resume.
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept {
        // If the request is already cancelled or the context is already gone, no pause is
        // scheduled, and await_resume reports the default false, which the caller treats as
        // cancelled.
        return (cancel && cancel->isCancelled()) || (context && context->isNull());
    }
    void await_suspend(std::coroutine_handle<> handle) {
        state->handle = handle;
        state->cancel = cancel;
        state->time = &TimeService::shared();
        std::weak_ptr<State> weak = state;
        const auto end = [weak](bool ranOut) {
            if (const auto s = weak.lock()) s->resume(ranOut);
        };
        // Only the timer passes true; every other way out passes false, which sendRetrying answers
        // with a Cancelled response.
        state->timer = state->time->singleShot(pause, [end] { end(true); });
        if (context) {
            state->contextGone =
                QObject::connect(context->data(), &QObject::destroyed, [end] { end(false); });
        }
        // Last: a handle cancelled already resumes at once.
        if (cancel) state->cancelId = cancel->whenCancelled([end] { end(false); });
    }
    bool await_resume() const noexcept { return state->elapsed; }
};

}  // namespace

QCoro::Task<HttpResponse> sendRetrying(HttpRequest request, HttpClient* client,
                                       std::function<void()> onSend) {
    HttpClient& http = client ? *client : HttpClient::shared();
    int timeOuts = 0;
    // failures counts every failed attempt and timeOuts counts only those that timed out; both
    // carry over from one pass of the loop to the next.
    for (int failures = 0;;) {
        if (onSend) onSend();
        // Each attempt sends the same request afresh.
        QCoro::Task<HttpResponse> sending = http.send(request);
        HttpResponse response = co_await std::move(sending);
        // Any status below 400 without a transport error ends the loop, 3xx included.
        if (response.error == HttpError::None && response.status < 400) co_return response;
        ++failures;
        // Two time-outs end the loop even where pauseBefore would still allow another try; with
        // kMostTimeOuts at 2, this applies when the first two attempts both time out.
        if (response.error == HttpError::TimedOut && ++timeOuts >= RequestRetry::kMostTimeOuts)
            co_return response;
        const auto pause =
            RequestRetry::pauseBefore(response, failures, TimeService::shared().now());
        if (!pause) co_return response;
        const QString reason = response.hasAnswer()
                                   ? QStringLiteral("status %1").arg(response.status)
                                   : httpErrorText(response.error);
        // The total shown is kPauses.size(), the number of retries, so the log reads "1 of 2" and
        // then "2 of 2".
        log(QStringLiteral("[Pralo] Request failed (%1); trying again in %2 s (%3 of %4)")
                .arg(reason, QString::number(pause->count() / 1000.0, 'f', 1))
                .arg(failures)
                .arg(RequestRetry::kPauses.size()));
        if (request.cancel && request.cancel->onRetryWait) request.cancel->onRetryWait();
        CancellablePause waiting{*pause, request.cancel, request.context};
        const bool elapsed = co_await waiting;
        if (!elapsed) {
            // A fresh response carrying only Cancelled replaces the last failure, so the caller
            // does not see that failure's status.
            HttpResponse cancelled;
            cancelled.error = HttpError::Cancelled;
            co_return cancelled;
        }
    }
}

}  // namespace pralo

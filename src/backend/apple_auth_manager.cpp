/*
 * Runs a web sign-in with Apple as one shared Attempt per sign-in. signIn ends any previous
 * attempt, makes a fresh uppercase UUID session, queues the browser opening for the next
 * event-loop turn and starts the poll coroutine at once. The poll waits two seconds through
 * AttemptWait, asks the backend's status endpoint about the session, and stops on an "ok" or
 * "error" status, or after 60 rounds with a timeout. endAttempt is the single place that cancels:
 * it marks the attempt, drops its completion, cancels its request and timer, and resumes a
 * suspended wait so the coroutine sees the flag and returns.
 */
#include "backend/apple_auth_manager.h"

#include <coroutine>
#include <utility>

#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include "core/http_client.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/peer_limits.h"
#include "core/service_urls.h"
#include "core/time_service.h"
#include "platform/url_opener.h"

namespace pralo {

namespace {

using namespace std::chrono_literals;

// At 2 s between polls, 60 rounds give the user about two minutes, plus the time the requests
// take, before the timeout is delivered.
constexpr int kAttempts = 60;
constexpr auto kPollInterval = 2s;

// A member of any type other than string counts as missing and gives `fallback`, which is empty by
// default.
QString stringOr(const QJsonObject& object, const QString& key, const QString& fallback = {}) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

}  // namespace

// Held by shared_ptr so the queued browser lambda, the wait timer and the poll coroutine keep it
// alive after endAttempt drops the manager's reference.
struct AppleAuthManager::Attempt {
    QString session;
    Completion completion;
    BrowserUnavailable onNoBrowser;
    bool cancelled = false;
    // Each attempt has its own cancel handle, so cancelling an old attempt's request leaves a new
    // attempt's requests alone.
    HttpCancelHandle http = makeHttpCancel();
    // The wait between polls, so a cancel can end it at once.
    TimeService::TimerId waitTimer = 0;
    // The suspended poll coroutine, set only while it waits in AttemptWait.
    std::coroutine_handle<> waiting;

    // std::exchange clears the handle before resuming, so a second wake (from both the timer and
    // endAttempt) cannot resume the coroutine twice.
    void wake() {
        if (auto handle = std::exchange(waiting, {})) handle.resume();
    }
};

namespace {

// Waits `delay` on the shared time service; a cancel of the attempt ends the
// wait early.
template <typename Attempt>
struct AttemptWait {
    std::shared_ptr<Attempt> attempt;
    TimeService::Duration delay;

    // An attempt already cancelled skips the wait entirely.
    bool await_ready() const noexcept { return attempt->cancelled; }
    // The timer callback clears waitTimer before waking, so endAttempt does not try to cancel a
    // timer that has already fired.
    void await_suspend(std::coroutine_handle<> handle) {
        attempt->waiting = handle;
        attempt->waitTimer = TimeService::shared().singleShot(delay, [a = attempt] {
            a->waitTimer = 0;
            a->wake();
        });
    }
    void await_resume() const noexcept {}
};

}  // namespace

// The switch covers every Kind; the trailing return is only reached for a value outside the enum.
QString AppleAuthManager::AuthError::description() const {
    switch (kind) {
        case Kind::failed:
            return message;
        case Kind::noEmail:
            return QStringLiteral("No email received from Apple");
        case Kind::cancelled:
            return QStringLiteral("Login cancelled");
        case Kind::timeout:
            return QStringLiteral("Login timed out");
    }
    return {};
}

AppleAuthManager::AppleAuthManager(QObject* parent) : QObject(parent) {}

AppleAuthManager::~AppleAuthManager() {
    endAttempt();
}

// Allocated once and never deleted, so its destructor does not run at program exit.
AppleAuthManager& AppleAuthManager::shared() {
    static AppleAuthManager* instance = new AppleAuthManager();
    return *instance;
}

QString AppleAuthManager::servicesId() {
    return deploymentSetting(DeploymentSetting::AppleServicesId);
}

// Empty when no backend origin is configured, rather than a bare "/api/v1".
QString AppleAuthManager::baseURL() {
    const QUrl origin = ServiceUrls::base(Service::Backend);
    if (origin.isEmpty()) return {};
    return origin.toString() + QStringLiteral("/api/v1");
}

QString AppleAuthManager::redirectURI() {
    return baseURL() + QStringLiteral("/auth/apple/callback");
}

// The session travels as the OAuth `state`, the same value poll later sends to the status
// endpoint; form_post has Apple post the result to redirectURI.
QUrl AppleAuthManager::authorizationUrl(const QString& session) {
    return withQuery(ServiceUrls::base(Service::AppleAuth), {
                                                                {"client_id", servicesId()},
                                                                {"redirect_uri", redirectURI()},
                                                                {"response_type", "code id_token"},
                                                                {"scope", "name email"},
                                                                {"response_mode", "form_post"},
                                                                {"state", session},
                                                            });
}

// Taking attempt_ out first makes a second call a no-op and makes deliver, which compares attempt_
// with its attempt, reject any late result. Clearing completion means it is never called after a
// cancel, even while the poll is mid-step.
void AppleAuthManager::endAttempt() {
    std::shared_ptr<Attempt> ended = std::exchange(attempt_, nullptr);
    if (!ended) return;
    ended->cancelled = true;
    ended->completion = nullptr;
    ended->http->cancel();
    if (ended->waitTimer) {
        TimeService::shared().cancel(ended->waitTimer);
        ended->waitTimer = 0;
    }
    ended->wake();  // the poll sees the cancel and ends
}

void AppleAuthManager::signIn(Completion completion, BrowserUnavailable onNoBrowser) {
    // The old attempt ends before the new one is stored, so its poll can never deliver into the
    // new one.
    endAttempt();
    auto attempt = std::make_shared<Attempt>();
    // A braceless uppercase UUID; the same value becomes the OAuth state, the status query and the
    // suffix of the stored token.
    attempt->session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    attempt->completion = std::move(completion);
    attempt->onNoBrowser = std::move(onNoBrowser);
    attempt_ = attempt;

    const QUrl url = authorizationUrl(attempt->session);
    // Opening is queued instead of done inline so signIn returns first; the lambda checks
    // `cancelled` before opening and again through the still-wanted callback.
    QMetaObject::invokeMethod(
        this,
        [attempt, url] {
            if (attempt->cancelled) return;
            openUrlWhenPossible(
                url, [attempt] { return !attempt->cancelled; },
                [attempt, url](bool opened) {
                    if (opened) return;
                    log(QStringLiteral("[Pralo] ERROR: Apple auth: could not open the browser"));
                    // std::exchange empties onNoBrowser so it is called at most once.
                    if (BrowserUnavailable told = std::exchange(attempt->onNoBrowser, {}))
                        told(url);
                });
        },
        Qt::QueuedConnection);
    // The poll's first await is the two-second wait, so no request is sent before signIn returns.
    poll(attempt);
}

void AppleAuthManager::cancel() {
    endAttempt();
}

QCoro::Task<> AppleAuthManager::poll(std::shared_ptr<Attempt> attempt) {
    // Guards against the manager being destroyed while the coroutine is suspended; deliver checks
    // it before touching attempt_.
    QPointer<AppleAuthManager> self(this);
    const QUrl statusUrl(baseURL() + QStringLiteral("/auth/apple/status?session=") +
                         attempt->session);

    // Delivers only for the current, uncancelled attempt. attempt_ is cleared before the
    // completion runs, so isPolling is false inside it, and a completion that calls signIn finds
    // nothing to end.
    auto deliver = [&](const Result& result) {
        if (attempt->cancelled || !self || self->attempt_ != attempt) return;
        Completion completion = std::move(attempt->completion);
        self->attempt_ = nullptr;
        if (completion) completion(result);
    };

    for (int n = 0; n < kAttempts; ++n) {
        if (attempt->cancelled) co_return;
        // A named awaiter: g++ 12 mishandles temporaries with members that
        // own something inside a co_await expression.
        AttemptWait<Attempt> wait{attempt, kPollInterval};
        co_await wait;
        if (attempt->cancelled) co_return;

        HttpRequest request = HttpRequest::get(statusUrl);
        withPeerLimits(request.setCancel(attempt->http), PeerRequest::ApplePoll);
        // The session in the address is what signs the user in: it stays with
        // the backend's own origin, and so does the answer that is trusted.
        request.carriesCredentials = true;
        const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
        // A transport failure, with no HTTP answer at all, uses up one of the 60 rounds and the
        // poll goes on.
        if (!response.hasAnswer()) {
            log(QStringLiteral("[Pralo] Apple auth poll attempt %1 failed: %2")
                    .arg(n)
                    .arg(httpErrorText(response.error)));
            continue;
        }
        // Checked again because a cancel may have come while the request was in flight.
        if (attempt->cancelled) co_return;
        // Non-200 answers and bodies that are not JSON objects count as still pending, like an
        // unknown status.
        if (response.status != 200) continue;
        const auto answer = response.jsonObject();
        if (!answer) continue;

        const QString status = stringOr(*answer, QStringLiteral("status"));
        // An "error" status ends the attempt as failed, with the backend's message, or "Login
        // failed" when none was sent.
        if (status == QLatin1String("error")) {
            const QString message =
                stringOr(*answer, QStringLiteral("error"), QStringLiteral("Login failed"));
            deliver(Result{AuthError{AuthError::Kind::failed, message}, {}, {}});
            co_return;
        }
        // Any status other than "ok" or "error" means not finished yet.
        if (status != QLatin1String("ok")) continue;

        const QString email = stringOr(*answer, QStringLiteral("email"));
        QString name = stringOr(*answer, QStringLiteral("name"));
        if (!email.isEmpty()) keychainSave(QStringLiteral("google_user_email"), email);
        if (name.isEmpty()) {
            name = email.isEmpty() ? QStringLiteral("User") : email.section(QLatin1Char('@'), 0, 0);
        }
        keychainSave(QStringLiteral("google_user_name"), name);
        keychainSave(QStringLiteral("google_refresh_token"),
                     QStringLiteral("apple_") + attempt->session);
        keychainSave(QStringLiteral("auth_provider"), QStringLiteral("apple"));
        log(QStringLiteral("[Pralo] Apple: signed in as ") +
            (email.isEmpty() ? QStringLiteral("(no email)") : logExcerpt(email)));
        deliver(Result{std::nullopt, email, name});
        co_return;
    }
    // Reached only after all 60 rounds passed without an outcome.
    deliver(Result{AuthError{AuthError::Kind::timeout, {}}, {}, {}});
}

}  // namespace pralo

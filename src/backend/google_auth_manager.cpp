/*
 * Runs a browser sign-in with Google using PKCE and a one-shot loopback listener, stores the
 * resulting tokens and account in the keychain, and keeps an in-memory copy of the account's
 * e-mail and name. signIn builds an Attempt holding an id, verifier, challenge, state, listener,
 * timeout timer and cancel handle, then opens the consent page. The first redirect request whose
 * state matches hands its code to exchangeCode, which trades it for tokens and then fetches the
 * user's details. Every deferred callback carries the attempt id and checks isCurrent, so work
 * belonging to an ended or replaced attempt does nothing. endAttempt tears down all of an
 * attempt's resources and hands back its completion at most once. refreshIfNeeded renews the
 * access token from the stored refresh token, while keychain change notifications keep the account
 * cache and the accountChanged signal in step.
 */
#include "backend/google_auth_manager.h"

#include <cmath>

#include <QHostAddress>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "backend/pkce.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/peer_limits.h"
#include "core/service_urls.h"
#include "platform/url_opener.h"

namespace pralo {

namespace {

using namespace std::chrono_literals;

// How long the listener waits for the browser's redirect before the attempt ends with
// AuthError::timeout; the timer starts right after the consent page is queued for opening.
constexpr auto kListenTimeout = 120s;
// Upper bound for the single read made per redirect connection; only what arrived by the first
// readyRead is parsed.
constexpr qint64 kMaxRequestBytes = 8192;
// Seconds of validity below which refreshIfNeeded renews: with 200 s left it refreshes, with 400 s
// it reports the token as still good.
constexpr double kRefreshMargin = 300.0;
// Lifetime in seconds used when "expires_in" is missing, not a number, out of range or fractional.
constexpr int kDefaultLifetime = 3600;
// Bound on the accepted magnitude of "expires_in", keeping the later cast to int defined.
constexpr double kLifetimeLimit = 1e9;

// Keychain item names; the account cache reacts only to changes of kUserEmail and kUserName, and
// signOut deletes all five.
const QString kAccessToken = QStringLiteral("google_access_token");
const QString kRefreshToken = QStringLiteral("google_refresh_token");
const QString kTokenExpiry = QStringLiteral("google_token_expiry");
const QString kUserEmail = QStringLiteral("google_user_email");
const QString kUserName = QStringLiteral("google_user_name");

// Internet date-time with whole seconds: what we write and all we accept back.
const QRegularExpression kIsoDateTime(
    QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));

// Converting to UTC makes Qt::ISODate write whole seconds with a trailing "Z", a form that
// parseIso's pattern accepts.
QString isoString(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Both checks are needed: the pattern rejects forms Qt would also take (fractions, no offset), and
// the conversion rejects texts that match but are no real time, such as month 13.
std::optional<QDateTime> parseIso(const QString& text) {
    if (!kIsoDateTime.match(text).hasMatch()) return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    return time;
}

// The fallback is also returned when the key exists with another type, such as a numeric "email".
QString stringOr(const QJsonObject& object, const QString& key, const QString& fallback = {}) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

}  // namespace

// Only a string access_token is required; the lifetime falls back as tokenLifetime decides, and
// refreshToken stays empty when the answer has none.
std::optional<GoogleAuthManager::TokenGrant> GoogleAuthManager::readTokenAnswer(
    const QJsonObject& answer) {
    const QJsonValue access = answer.value(QStringLiteral("access_token"));
    if (!access.isString()) return std::nullopt;
    TokenGrant grant;
    grant.accessToken = access.toString();
    grant.lifetime = tokenLifetime(answer);
    const QJsonValue refresh = answer.value(QStringLiteral("refresh_token"));
    if (refresh.isString()) grant.refreshToken = refresh.toString();
    return grant;
}

// The e-mail is the one required field: an empty or non-string email rejects the whole answer,
// while a missing name becomes empty text.
std::optional<GoogleAuthManager::GoogleUser> GoogleAuthManager::readUserInfo(
    const QJsonObject& info) {
    GoogleUser user;
    user.email = stringOr(info, QStringLiteral("email"));
    if (user.email.isEmpty()) return std::nullopt;
    user.name = stringOr(info, QStringLiteral("name"));
    const QJsonValue picture = info.value(QStringLiteral("picture"));
    if (picture.isString()) user.picture = picture.toString();
    return user;
}

// Parses only the request line of a raw request such as "GET /?state=s&code=c HTTP/1.1"; the
// target gets a placeholder origin so QUrl can parse it in strict mode. The first occurrence of
// code and of state wins, and a missing state becomes empty text for the caller to compare.
std::optional<GoogleAuthManager::RedirectParams> GoogleAuthManager::readRedirectRequest(
    const QString& text) {
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty()) return std::nullopt;
    const QStringList parts = lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    const QUrl url(QStringLiteral("http://localhost") + parts.at(1), QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    std::optional<QString> code;
    std::optional<QString> state;
    for (const auto& [name, value] : items) {
        if (!code && name == QLatin1String("code")) code = value;
        if (!state && name == QLatin1String("state")) state = value;
    }
    // Without a non-empty code nothing is returned, so the caller answers with the failure page
    // and keeps listening.
    if (!code || code->isEmpty()) return std::nullopt;
    return RedirectParams{*code, state.value_or(QString())};
}

// One sign-in in progress. listener is a QPointer, so it reads null once the server is deleted;
// timeoutTimer is 0 when no timer is pending; http cancels the token and user-info requests when
// the attempt ends.
struct GoogleAuthManager::Attempt {
    quint64 id = 0;
    Completion completion;
    BrowserUnavailable onNoBrowser;
    QString verifier;
    QString challenge;
    QString state;
    QPointer<QTcpServer> listener;
    TimeService::TimerId timeoutTimer = 0;
    HttpCancelHandle http = makeHttpCancel();
};

QString GoogleAuthManager::description(AuthError error) {
    switch (error) {
        case AuthError::noCode:
            return QStringLiteral("No authorization code received");
        case AuthError::tokenExchangeFailed:
            return QStringLiteral("Failed to exchange code for tokens");
        case AuthError::userInfoFailed:
            return QStringLiteral("Failed to fetch user info");
        case AuthError::cancelled:
            return QStringLiteral("Login cancelled");
        case AuthError::timeout:
            return QStringLiteral("Login timed out");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

// Account fields follow keychain changes; when the whole store is replaced the cache is dropped
// and accountReads_ is bumped, so a read already underway discards its answer.
GoogleAuthManager::GoogleAuthManager(QObject* parent) : QObject(parent) {
    connect(&KeychainChanges::shared(), &KeychainChanges::changed, this,
            &GoogleAuthManager::onKeychainChanged);
    connect(&KeychainChanges::shared(), &KeychainChanges::storeReplaced, this, [this] {
        account_.reset();
        ++accountReads_;
    });
}

GoogleAuthManager::~GoogleAuthManager() {
    // Ends the attempt without calling its completion, closing the listener and cancelling the
    // timer and requests.
    if (attempt_) endAttempt(attempt_->id);
}

GoogleAuthManager& GoogleAuthManager::shared() {
    // Allocated on first use and never deleted here.
    static GoogleAuthManager* instance = new GoogleAuthManager();
    return *instance;
}

QString GoogleAuthManager::clientId() {
    return deploymentSetting(DeploymentSetting::GoogleClientId);
}

QString GoogleAuthManager::clientSecret() {
    return deploymentSetting(DeploymentSetting::GoogleClientSecret);
}

QUrl GoogleAuthManager::authURI() {
    return ServiceUrls::base(Service::GoogleAuth);
}

QUrl GoogleAuthManager::tokenURI() {
    return ServiceUrls::base(Service::GoogleToken);
}

QUrl GoogleAuthManager::userInfoURI() {
    return ServiceUrls::base(Service::GoogleUserInfo);
}

std::optional<QString> GoogleAuthManager::generateCodeVerifier() {
    return Pkce::makeCodeVerifier();
}

// Worked values: 3599 gives 3599; 3599.5, 1e10, NaN or a string give 3600. A negative whole number
// passes and yields an expiry in the past.
int GoogleAuthManager::tokenLifetime(const QJsonObject& answer) {
    const QJsonValue value = answer.value(QStringLiteral("expires_in"));
    if (!value.isDouble()) return kDefaultLifetime;
    const double seconds = value.toDouble();
    // The range comes first: converting a double outside an integer's range
    // (or NaN) is undefined. NaN fails both comparisons.
    if (!(seconds >= -kLifetimeLimit && seconds <= kLifetimeLimit)) return kDefaultLifetime;
    if (seconds != std::trunc(seconds)) return kDefaultLifetime;
    return static_cast<int>(seconds);
}

QString GoogleAuthManager::codeChallenge(const QString& verifier) {
    return Pkce::codeChallenge(verifier);
}

// Sends the browser on to "<backend origin>/auth/success" with an empty body once a redirect with
// a valid code and state arrived.
QByteArray GoogleAuthManager::redirectAnswer() {
    const QByteArray origin = ServiceUrls::base(Service::Backend).toString().toUtf8();
    return "HTTP/1.1 302 Found\r\nLocation: " + origin +
           "/auth/success\r\nContent-Length: 0\r\n\r\n";
}

// Sent for a request with no usable code or a wrong state; the listener keeps waiting after it.
QByteArray GoogleAuthManager::failurePage() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
           "<html><body><h2>Login failed</h2><p>Please try again.</p></body></html>";
}

// False once the listener was closed after a good redirect, so listenerPort then returns 0.
bool GoogleAuthManager::isListening() const {
    return attempt_ && attempt_->listener && attempt_->listener->isListening();
}

quint16 GoogleAuthManager::listenerPort() const {
    return isListening() ? attempt_->listener->serverPort() : 0;
}

// Ids only increase, so the id of an ended attempt never matches again.
bool GoogleAuthManager::isCurrent(quint64 attemptId) const {
    return attempt_ && attempt_->id == attemptId;
}

GoogleAuthManager::Completion GoogleAuthManager::endAttempt(quint64 attemptId) {
    if (!isCurrent(attemptId)) return {};
    // Ownership leaves attempt_ before cleanup, so anything running during the teardown already
    // sees no current attempt.
    std::unique_ptr<Attempt> ended = std::move(attempt_);
    if (ended->listener) {
        ended->listener->close();
        ended->listener->deleteLater();  // takes its unanswered connections along
    }
    if (ended->timeoutTimer) TimeService::shared().cancel(ended->timeoutTimer);
    // Cancels postForm and fetchUserInfo in flight; their coroutines then find the attempt no
    // longer current and return without writing.
    ended->http->cancel();
    // The completion is handed back uncalled so the caller decides between calling it now and
    // queueing it; a stale id yields an empty one.
    return std::move(ended->completion);
}

void GoogleAuthManager::finish(quint64 attemptId, const SignInResult& result) {
    Completion completion = endAttempt(attemptId);
    if (completion) completion(result);
}

// Queues the completion to the event loop, so on the failure paths inside signIn and cancel it
// runs only after those calls have returned.
void GoogleAuthManager::finishLater(quint64 attemptId, const SignInResult& result) {
    Completion completion = endAttempt(attemptId);
    if (!completion) return;
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion), result] { completion(result); },
        Qt::QueuedConnection);
}

void GoogleAuthManager::signIn(Completion completion, BrowserUnavailable onNoBrowser) {
    // A second signIn replaces the first attempt silently: the earlier completion is never called.
    if (attempt_) endAttempt(attempt_->id);  // its completion is dropped

    auto attempt = std::make_unique<Attempt>();
    attempt->id = nextAttemptId_++;
    attempt->completion = std::move(completion);
    attempt->onNoBrowser = std::move(onNoBrowser);
    const quint64 id = attempt->id;
    attempt_ = std::move(attempt);

    const auto verifier = generateCodeVerifier();
    const auto stateBytes = Pkce::randomBytes(32);
    // Without secure random bytes neither verifier nor state can be made; the failure is reported
    // as noCode.
    if (!verifier || !stateBytes) {
        log(QStringLiteral("[Pralo] ERROR: Google auth: no secure random bytes"));
        finishLater(id, SignInResult{std::nullopt, AuthError::noCode});
        return;
    }
    attempt_->verifier = *verifier;
    attempt_->challenge = codeChallenge(*verifier);
    attempt_->state = Pkce::base64Url(*stateBytes);

    if (!startListener(*attempt_)) {
        finishLater(id, SignInResult{std::nullopt, AuthError::noCode});
        return;
    }
    onReady(id);
}

bool GoogleAuthManager::startListener(Attempt& attempt) {
    auto* server = new QTcpServer(this);
    // Port 0 lets the system choose a free loopback port, which then becomes part of the redirect
    // URI.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        log(QStringLiteral("[Pralo] ERROR: Google auth: failed to create listener: ") +
            server->errorString());
        server->deleteLater();
        return false;
    }
    attempt.listener = server;
    const quint64 id = attempt.id;
    connect(server, &QTcpServer::newConnection, this, [this, id] { onNewConnection(id); });
    connect(server, &QTcpServer::acceptError, this, [this, id, server] {
        // Only a failure of the attempt's own current listener ends it; a server from an ended
        // attempt is ignored.
        if (!isCurrent(id) || attempt_->listener != server) return;
        log(QStringLiteral("[Pralo] ERROR: Google auth: listener failed: ") +
            server->errorString());
        finish(id, SignInResult{std::nullopt, AuthError::noCode});
    });
    return true;
}

void GoogleAuthManager::onReady(quint64 attemptId) {
    if (!isCurrent(attemptId)) return;
    const quint16 port = listenerPort();
    // Port 0 means the listener is no longer listening, so no redirect URI can be built.
    if (port == 0) {
        finishLater(attemptId, SignInResult{std::nullopt, AuthError::noCode});
        return;
    }
    const QString redirectUri = QStringLiteral("http://localhost:") + QString::number(port);
    // access_type "offline" with prompt "consent" asks Google for a refresh token, which
    // isSignedIn later depends on.
    const QUrl consentUrl = withQuery(authURI(), {
                                                     {"client_id", clientId()},
                                                     {"redirect_uri", redirectUri},
                                                     {"response_type", "code"},
                                                     {"scope", scopes},
                                                     {"code_challenge", attempt_->challenge},
                                                     {"code_challenge_method", "S256"},
                                                     {"access_type", "offline"},
                                                     {"prompt", "consent"},
                                                     {"state", attempt_->state},
                                                 });
    if (consentUrl.isEmpty() || authURI().isEmpty()) {
        log(QStringLiteral("[Pralo] ERROR: Google auth: no authorization endpoint configured"));
        finishLater(attemptId, SignInResult{std::nullopt, AuthError::noCode});
        return;
    }
    // Opening the browser is queued and guarded twice: the QPointer against a destroyed manager,
    // the attempt id against an ended attempt.
    QPointer<GoogleAuthManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, attemptId, consentUrl] {
            if (!self || !self->isCurrent(attemptId)) return;
            // Looking for a browser may take a moment; the attempt may have
            // ended by the time the answer comes.
            openUrlWhenPossible(
                consentUrl, [self, attemptId] { return self && self->isCurrent(attemptId); },
                [self, consentUrl](bool opened) {
                    if (opened) return;
                    log(QStringLiteral("[Pralo] ERROR: Google auth: could not open the browser"));
                    // std::exchange empties onNoBrowser, so it is told at most once and receives
                    // the URL to show instead.
                    if (BrowserUnavailable told = std::exchange(self->attempt_->onNoBrowser, {})) {
                        told(consentUrl);
                    }
                });
        },
        Qt::QueuedConnection);
    attempt_->timeoutTimer = TimeService::shared().singleShot(kListenTimeout, [self, attemptId] {
        if (self) self->onTimeout(attemptId);
    });
}

void GoogleAuthManager::onTimeout(quint64 attemptId) {
    if (!isCurrent(attemptId)) return;
    // Zeroed so endAttempt does not cancel a timer that has already fired.
    attempt_->timeoutTimer = 0;       // it has fired
    // Once the redirect arrived the listener is gone and the token exchange owns the outcome, so
    // the timeout ends nothing.
    if (!attempt_->listener) return;  // the exchange runs; it ends the attempt itself
    finish(attemptId, SignInResult{std::nullopt, AuthError::timeout});
}

void GoogleAuthManager::onNewConnection(quint64 attemptId) {
    if (!isCurrent(attemptId) || !attempt_->listener) return;
    QTcpServer* server = attempt_->listener;
    // Takes every pending connection; the shared flag lets each socket be handled once, on its
    // first readyRead, or deleted if it disconnects before sending anything.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // The socket stays a child of the listener until it is answered, so
        // ending the attempt closes connections that never sent anything.
        auto handled = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, attemptId, handled] {
            if (*handled) return;
            *handled = true;
            handleConnection(socket, attemptId);
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, handled] {
            if (!*handled) {
                *handled = true;
                socket->deleteLater();
            }
        });
    }
}

void GoogleAuthManager::handleConnection(QTcpSocket* socket, quint64 attemptId) {
    const QByteArray data = socket->read(kMaxRequestBytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(data);
    // A request that is empty, not valid UTF-8 or arrives after the attempt ended gets no answer
    // at all: the socket is aborted.
    if (!isCurrent(attemptId) || data.isEmpty() || decoder.hasError()) {
        socket->abort();
        socket->deleteLater();
        return;
    }

    // Answered connections belong to the manager, so a listener that closes
    // right after does not cut the answer short.
    socket->setParent(this);
    // The socket deletes itself only after the answer has been written and the peer has
    // disconnected.
    auto answer = [socket](const QByteArray& bytes) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(bytes);
        socket->disconnectFromHost();
    };

    const auto params = readRedirectRequest(text);
    // A state other than the attempt's gets the failure page; the attempt and its listener carry
    // on.
    if (!params || params->state != attempt_->state) {
        answer(failurePage());
        return;
    }
    answer(redirectAnswer());

    // Read before the listener closes, since listenerPort gives 0 afterwards; the exchange must
    // send the same redirect_uri as the consent request.
    const quint16 port = listenerPort();
    // Closing the listener here turns away further redirects and tells onTimeout that the exchange
    // now runs.
    if (attempt_->listener) {
        attempt_->listener->close();
        attempt_->listener->deleteLater();
        attempt_->listener = nullptr;
    }
    if (attempt_->timeoutTimer) {
        TimeService::shared().cancel(attempt_->timeoutTimer);
        attempt_->timeoutTimer = 0;
    }
    const QString redirectUri = QStringLiteral("http://localhost:") + QString::number(port);
    // Not awaited: the task runs on its own and ends the attempt through finish.
    exchangeCode(attemptId, params->code, redirectUri, attempt_->verifier, attempt_->http);
}

QCoro::Task<> GoogleAuthManager::exchangeCode(quint64 attemptId, QString code, QString redirectUri,
                                              QString verifier, HttpCancelHandle cancel) {
    // The manager may be destroyed while a request is awaited; self and isCurrent are checked
    // after each co_await.
    QPointer<GoogleAuthManager> self(this);
    // Arguments are built before the co_await: g++ 12 rejects a braced list
    // inside one and mishandles temporaries that own something.
    std::vector<std::pair<QString, QString>> fields{
        {QStringLiteral("code"), code},
        {QStringLiteral("client_id"), clientId()},
        {QStringLiteral("client_secret"), clientSecret()},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), verifier},
    };
    const QUrl tokenUrl = tokenURI();
    const auto answer = co_await postForm(tokenUrl, std::move(fields), cancel);
    // A cancelled or replaced attempt stops here before any token reaches the keychain.
    if (!self || !isCurrent(attemptId)) co_return;  // cancelled: nothing is written
    const std::optional<TokenGrant> grant = answer ? readTokenAnswer(*answer) : std::nullopt;
    if (!grant) {
        finish(attemptId, SignInResult{std::nullopt, AuthError::tokenExchangeFailed});
        co_return;
    }

    const QString accessToken = grant->accessToken;
    // Expiry is now plus the lifetime, e.g. 3600 s ahead, stored as UTC text for refreshIfNeeded.
    const QDateTime expiry = TimeService::shared().now().addSecs(grant->lifetime);
    keychainSave(kAccessToken, accessToken);
    if (grant->refreshToken) {
        // Said once the keyring has it.
        keychainSave(kRefreshToken, *grant->refreshToken,
                     QStringLiteral("[Pralo] Google: refresh token saved"));
    } else {
        log(QStringLiteral("[Pralo] Google: WARNING — no refresh token in response"));
    }
    keychainSave(kTokenExpiry, isoString(expiry));
    // The read-back only feeds the log line; when no refresh token came, an older stored one still
    // makes it true.
    const bool verified = (co_await keychainLoad(kRefreshToken)).has_value();
    if (!self || !isCurrent(attemptId)) co_return;
    log(QStringLiteral("[Pralo] Google: token save verified = ") +
        (verified ? QStringLiteral("true") : QStringLiteral("false")));

    const auto info = co_await fetchUserInfo(accessToken, cancel);
    if (!self || !isCurrent(attemptId)) co_return;
    const std::optional<GoogleUser> found = info ? readUserInfo(*info) : std::nullopt;
    if (!found) {
        finish(attemptId, SignInResult{std::nullopt, AuthError::userInfoFailed});
        co_return;
    }
    const GoogleUser user = *found;
    {
        // Changes of e-mail and name told to onKeychainChanged while the batch lives produce a
        // single accountChanged when it ends.
        const AccountChangeBatch batch(this);
        keychainSave(kUserEmail, user.email);
        keychainSave(kUserName, user.name);
    }
    log(QStringLiteral("[Pralo] Google: signed in as ") + logExcerpt(user.email));
    finish(attemptId, SignInResult{user, AuthError::noCode});
}

// The completion runs on the next event-loop turn; listener, timer and requests end at once.
void GoogleAuthManager::cancel() {
    if (!attempt_) return;
    finishLater(attempt_->id, SignInResult{std::nullopt, AuthError::cancelled});
}

// Any HTTP answer's JSON is returned, not only a success, so the caller's readTokenAnswer decides
// by the presence of access_token.
QCoro::Task<std::optional<QJsonObject>> GoogleAuthManager::postForm(
    QUrl url, std::vector<std::pair<QString, QString>> fields, HttpCancelHandle cancel) {
    if (!url.isValid() || url.isEmpty()) co_return std::nullopt;
    HttpRequest request = HttpRequest::post(url);
    withPeerLimits(request.setFormBody(fields), PeerRequest::GoogleSignIn);
    request.carriesCredentials = true;  // client secret, code, refresh token
    if (cancel) request.setCancel(cancel);
    const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
    if (!response.hasAnswer()) co_return std::nullopt;
    co_return response.jsonObject();
}

QCoro::Task<std::optional<QJsonObject>> GoogleAuthManager::fetchUserInfo(QString accessToken,
                                                                         HttpCancelHandle cancel) {
    const QUrl url = userInfoURI();
    if (url.isEmpty()) co_return std::nullopt;
    HttpRequest request = HttpRequest::get(url);
    withPeerLimits(request.setBearer(accessToken), PeerRequest::GoogleSignIn);
    if (cancel) request.setCancel(cancel);
    const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
    // Unlike postForm, a non-success status yields nothing.
    if (!response.isSuccess()) co_return std::nullopt;
    co_return response.jsonObject();
}

// True when the stored token has more than 300 s left or was renewed; false when the expiry is
// missing or unreadable, no refresh token is stored, or the renewal fails. An expired token gives
// negative secondsLeft and is renewed.
QCoro::Task<bool> GoogleAuthManager::refreshIfNeeded() {
    const auto expiryText = co_await keychainLoad(kTokenExpiry);
    if (!expiryText) co_return false;
    const auto expiry = parseIso(*expiryText);
    if (!expiry) co_return false;
    const double secondsLeft = TimeService::shared().now().msecsTo(*expiry) / 1000.0;
    if (secondsLeft > kRefreshMargin) co_return true;

    const auto refreshToken = co_await keychainLoad(kRefreshToken);
    if (!refreshToken) co_return false;
    std::vector<std::pair<QString, QString>> fields{
        {QStringLiteral("client_id"), clientId()},
        {QStringLiteral("client_secret"), clientSecret()},
        {QStringLiteral("refresh_token"), *refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
    };
    const QUrl tokenUrl = tokenURI();
    // An empty handle ties the refresh to no attempt, so signIn and cancel do not stop it.
    const HttpCancelHandle noCancel;
    const auto answer = co_await postForm(tokenUrl, std::move(fields), noCancel);
    const std::optional<TokenGrant> grant = answer ? readTokenAnswer(*answer) : std::nullopt;
    if (!grant) co_return false;

    // Only the access token and expiry are replaced; the stored refresh token stays as it was.
    const QDateTime newExpiry = TimeService::shared().now().addSecs(grant->lifetime);
    keychainSave(kAccessToken, grant->accessToken);
    keychainSave(kTokenExpiry, isoString(newExpiry));
    log(QStringLiteral("[Pralo] Google: token refreshed"));
    co_return true;
}

// Signed in means a refresh token is stored; an access token alone does not count.
QCoro::Task<bool> GoogleAuthManager::isSignedIn() {
    co_return (co_await keychainLoad(kRefreshToken)).has_value();
}

// Built lazily: values the keychain layer already knows are taken without a read and marked
// settled, otherwise a read numbered by accountReads_ starts. Until it answers, unknown fields
// read as empty.
const GoogleAuthManager::Account& GoogleAuthManager::account() const {
    if (!account_) {
        // What the program itself saved needs no read.
        const auto email = keychainKnownValue(kUserEmail);
        const auto name = keychainKnownValue(kUserName);
        // The outer optional tells whether the value is known, the inner one whether an item
        // exists.
        account_ = Account{email.value_or(std::nullopt), name.value_or(std::nullopt)};
        emailSettled_ = email.has_value();
        nameSettled_ = name.has_value();
        if (!emailSettled_ || !nameSettled_) readAccount(++accountReads_);
    }
    return *account_;
}

QCoro::Task<> GoogleAuthManager::readAccount(quint64 read) const {
    QPointer<GoogleAuthManager> self(const_cast<GoogleAuthManager*>(this));
    const KeychainRead email = co_await keychainRead(kUserEmail);
    const KeychainRead name = co_await keychainRead(kUserName);
    // A different number means the store was replaced or a newer read started, so this answer is
    // stale.
    if (!self || read != accountReads_ || !account_) co_return;
    // A change told while the read was on its way is newer than its answer.
    bool changed = false;
    const auto take = [&changed](bool& settled, std::optional<QString>& field,
                                 const KeychainRead& answer) {
        // Fields settled meanwhile by a change notification keep that newer value, and an
        // unanswered read leaves a field unsettled.
        if (settled || !answer.answered) return;
        settled = true;
        if (field == answer.value) return;
        field = answer.value;
        changed = true;
    };
    take(emailSettled_, account_->email, email);
    take(nameSettled_, account_->name, name);
    if (changed) emit const_cast<GoogleAuthManager*>(this)->accountChanged();
}

QCoro::Task<std::optional<QString>> GoogleAuthManager::loadUserEmail() {
    // Answered from the cache when the e-mail is known or settled as absent; otherwise loaded,
    // while account() may also have started a background read.
    if (account().email || emailSettled_) {
        // A copy: what a coroutine returns may be moved from.
        const std::optional<QString> email = account_->email;
        co_return email;
    }
    co_return co_await keychainLoad(kUserEmail);
}

std::optional<QString> GoogleAuthManager::userEmail() const {
    return account().email;
}

std::optional<QString> GoogleAuthManager::userName() const {
    return account().name;
}

void GoogleAuthManager::onKeychainChanged(const QString& item,
                                          const std::optional<QString>& value) {
    // A pointer to member lets e-mail and name share one path; any other item is ignored.
    std::optional<QString> Account::*field = nullptr;
    if (item == kUserEmail) field = &Account::email;
    if (item == kUserName) field = &Account::name;
    if (!field) return;
    // Not read yet, it is told all the same: a listener may show an older value.
    // The account is made now (its read started) so that the change is kept:
    // a read that answers later is older than it.
    const bool known = account_.has_value();
    // Building the account here also starts any pending read, which will skip the field settled on
    // the next line.
    account();
    (field == &Account::email ? emailSettled_ : nameSettled_) = true;
    // An equal value is not announced, but on a freshly built account the change is always
    // announced.
    if (known && (*account_).*field == value) return;
    (*account_).*field = value;
    // Inside a batch the change is only recorded; the outermost batch's destructor emits once.
    if (batchDepth_ > 0) {
        changedInBatch_ = true;
    } else {
        emit accountChanged();
    }
}

GoogleAuthManager::AccountChangeBatch::AccountChangeBatch(GoogleAuthManager* manager)
    : manager_(manager) {
    ++manager_->batchDepth_;
}

GoogleAuthManager::AccountChangeBatch::~AccountChangeBatch() {
    // Batches nest: only the outermost destructor emits, and only when a change was recorded.
    if (--manager_->batchDepth_ > 0 || !manager_->changedInBatch_) return;
    manager_->changedInBatch_ = false;
    emit manager_->accountChanged();
}

void GoogleAuthManager::signOut() {
    // All five items go in one batch, so the account cache emits at most one accountChanged for
    // the sign-out.
    const AccountChangeBatch batch(this);
    // Seen through even when the keyring is slow and Tandril quits first:
    // the next start finishes them before it reads the sign-in. Where
    // neither the keyring nor a note holds them, the person is told.
    keychainDeleteForGood({kAccessToken, kRefreshToken, kTokenExpiry, kUserEmail, kUserName},
                          [](const WriteFailure& failure) {
                              // A deletion that could not be carried out is reported through the
                              // DataSaveFailed notification with the sign-out text.
                              NotificationCenter::shared().post(
                                  QString::fromLatin1(Notifications::DataSaveFailed),
                                  QVariant::fromValue(SaveProblemText::signOut(failure)));
                          });
}

}  // namespace pralo

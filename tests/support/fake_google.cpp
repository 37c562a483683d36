#include "support/fake_google.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrl>

namespace pralo::test {

// Each pair is split at its first '=', so "a=b=c" gives a → "b=c", and a pair without '=' gives an
// empty value. Empty pairs, as in "a=1&&b=2", are skipped. '+' becomes a space before
// percent-decoding, so an encoded "%2B" still comes out as '+'. Because emplace keeps an existing
// key, the first of several repeated names wins.
std::map<QString, QString> parseForm(const QByteArray& body) {
    std::map<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.emplace(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

// The handlers capture this and are called on the server's threads as soon as a request for their
// route arrives.
FakeGoogle::FakeGoogle(QString clientId, QString clientSecret)
    : clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)) {
    // Returned by the user-info endpoint until setProfile or setUserInfoAnswer replaces it.
    profile_ = QJsonObject{{"id", "1234"},
                           {"email", "ada@example.com"},
                           {"name", "Ada Lovelace"},
                           {"picture", "https://example.com/ada.png"}};
    server_.on("GET", "/o/oauth2/auth", [this](const RecordedRequest& r) { return authorize(r); });
    server_.on("POST", "/token", [this](const RecordedRequest& r) { return token(r); });
    server_.on("GET", "/oauth2/v2/userinfo",
               [this](const RecordedRequest& r) { return userInfo(r); });
}

QString FakeGoogle::authUrl() const {
    return server_.baseUrl() + "/o/oauth2/auth";
}
QString FakeGoogle::tokenUrl() const {
    return server_.baseUrl() + "/token";
}
QString FakeGoogle::userInfoUrl() const {
    return server_.baseUrl() + "/oauth2/v2/userinfo";
}

// qputenv changes the environment of the whole process, so only code that reads these variables
// after this call sees the fake endpoints.
void FakeGoogle::exportEnvironment() const {
    qputenv("PRALO_GOOGLE_AUTH_URL", authUrl().toUtf8());
    qputenv("PRALO_GOOGLE_TOKEN_URL", tokenUrl().toUtf8());
    qputenv("PRALO_GOOGLE_USERINFO_URL", userInfoUrl().toUtf8());
    qputenv("PRALO_GOOGLE_CLIENT_ID", clientId_.toUtf8());
    qputenv("PRALO_GOOGLE_CLIENT_SECRET", clientSecret_.toUtf8());
}

// This setter and every accessor below take mutex_, because the handlers read and write the same
// fields on the server's threads.
void FakeGoogle::setDenyConsent(bool deny) {
    std::lock_guard lock(mutex_);
    deny_ = deny;
}
void FakeGoogle::setTokenAnswer(std::optional<FakeReply> reply) {
    std::lock_guard lock(mutex_);
    tokenAnswer_ = std::move(reply);
}
void FakeGoogle::setTokenDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    tokenDelay_ = delay;
}
void FakeGoogle::setUserInfoAnswer(std::optional<FakeReply> reply) {
    std::lock_guard lock(mutex_);
    userInfoAnswer_ = std::move(reply);
}
void FakeGoogle::setProfile(const QJsonObject& profile) {
    std::lock_guard lock(mutex_);
    profile_ = profile;
}
void FakeGoogle::issueRefreshToken(const QString& token) {
    std::lock_guard lock(mutex_);
    refreshTokens_ << token;
}
QString FakeGoogle::lastRedirectUri() const {
    std::lock_guard lock(mutex_);
    return lastRedirectUri_;
}
QString FakeGoogle::lastChallenge() const {
    std::lock_guard lock(mutex_);
    return lastChallenge_;
}
QString FakeGoogle::lastState() const {
    std::lock_guard lock(mutex_);
    return lastState_;
}
int FakeGoogle::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}
int FakeGoogle::acceptedExchanges() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}
QStringList FakeGoogle::rejections() const {
    std::lock_guard lock(mutex_);
    return rejections_;
}

// Any wrong client_id, response_type or code_challenge_method, or an empty redirect_uri, gets a
// plain 400 and leaves the last* values from an earlier request as they were.
FakeReply FakeGoogle::authorize(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const QString redirectUri = request.queryItem("redirect_uri");
    if (request.queryItem("client_id") != clientId_ || redirectUri.isEmpty() ||
        request.queryItem("response_type") != "code" ||
        request.queryItem("code_challenge_method") != "S256") {
        return FakeReply::text(400, "bad authorization request");
    }
    lastRedirectUri_ = redirectUri;
    lastChallenge_ = request.queryItem("code_challenge");
    lastState_ = request.queryItem("state");
    QByteArray query;
    // A refusal still echoes the state but records no Grant, so no code exists for the token
    // endpoint to accept.
    if (deny_) {
        query = "error=access_denied";
    } else {
        // nextId_ is shared with the token endpoint, so codes and token numbers never repeat
        // within one instance; for example, the first request yields code "4/code-1".
        const QString code = QString("4/code-%1").arg(nextId_++);
        codes_[code] = Grant{lastChallenge_, redirectUri, false};
        query = "code=" + QUrl::toPercentEncoding(code);
    }
    query += "&state=" + QUrl::toPercentEncoding(lastState_) + "&scope=email%20profile%20openid";
    const QByteArray location = redirectUri.toUtf8() + "/?" + query;
    FakeReply reply;
    reply.status = 302;
    reply.header("Location", location);
    return reply;
}

// Records only the bare reason. It takes no lock itself because its one caller, token, already
// holds mutex_.
FakeReply FakeGoogle::reject(const QString& why) {
    rejections_ << why;
    return FakeReply::json(
        400, QJsonDocument(QJsonObject{{"error", "invalid_grant"}, {"error_description", why}})
                 .toJson(QJsonDocument::Compact));
}

// Every request is counted before any check. The checks run in a fixed order: content type, then
// client credentials, then grant type. n is drawn before the grant type is examined, so rejected
// grants also use up an id.
FakeReply FakeGoogle::token(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    ++tokenRequests_;
    const auto form = parseForm(request.body);
    auto field = [&](const char* name) {
        const auto it = form.find(QString::fromLatin1(name));
        return it == form.end() ? QString() : it->second;
    };
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded")) {
        return reject("not a form");
    }
    if (field("client_id") != clientId_ || field("client_secret") != clientSecret_) {
        return reject("invalid_client");
    }
    FakeReply reply;
    const int n = nextId_++;
    if (field("grant_type") == "authorization_code") {
        const auto it = codes_.find(field("code"));
        // The code is marked used before the verifier and redirect checks, so a failed exchange
        // uses up the code, and a retry with the same code is rejected as unknown or used.
        if (it == codes_.end() || it->second.used) return reject("unknown or used code");
        it->second.used = true;
        // S256 check: SHA-256 of the verifier, base64url-encoded without padding, must equal the
        // challenge stored by the authorize step.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(field("code_verifier").toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (challenge != it->second.challenge) return reject("challenge mismatch");
        if (field("redirect_uri") != it->second.redirectUri) return reject("redirect_uri mismatch");
        const QString access = QString("ya29.access-%1").arg(n);
        const QString refresh = QString("1//refresh-%1").arg(n);
        accessTokens_ << access;
        refreshTokens_ << refresh;
        reply = FakeReply::json(200, QJsonDocument(QJsonObject{{"access_token", access},
                                                               {"expires_in", 3599},
                                                               {"refresh_token", refresh},
                                                               {"scope", "openid email profile"},
                                                               {"token_type", "Bearer"}})
                                         .toJson(QJsonDocument::Compact));
    } else if (field("grant_type") == "refresh_token") {
        // Accepts tokens from earlier exchanges or from issueRefreshToken. None is removed once
        // used, and this reply carries no new refresh token.
        if (!refreshTokens_.contains(field("refresh_token")))
            return reject("unknown refresh token");
        const QString access = QString("ya29.refreshed-%1").arg(n);
        accessTokens_ << access;
        reply = FakeReply::json(200, QJsonDocument(QJsonObject{{"access_token", access},
                                                               {"expires_in", 3599},
                                                               {"token_type", "Bearer"}})
                                         .toJson(QJsonDocument::Compact));
    } else {
        return reject("unsupported_grant_type");
    }
    // Only requests that passed every check reach this point, including those whose body
    // tokenAnswer_ then replaces.
    ++accepted_;
    // The canned reply replaces everything, status included. Any access_token or refresh_token
    // string in its JSON becomes valid, and the generated tokens stay valid because they were
    // recorded above.
    if (tokenAnswer_) {
        reply = *tokenAnswer_;
        const auto body = QJsonDocument::fromJson(reply.body).object();
        if (body.value("access_token").isString())
            accessTokens_ << body.value("access_token").toString();
        if (body.value("refresh_token").isString()) {
            refreshTokens_ << body.value("refresh_token").toString();
        }
    }
    // Overwrites any delay set in the canned reply. Rejections return earlier and are never
    // delayed.
    reply.delay = tokenDelay_;
    return reply;
}

// The text after the seven-character "Bearer " prefix must be a recorded access token. The canned
// user-info answer is only reached after this check passes.
FakeReply FakeGoogle::userInfo(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer ") || !accessTokens_.contains(QString::fromUtf8(auth.mid(7)))) {
        return FakeReply::json(401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})");
    }
    if (userInfoAnswer_) return *userInfoAnswer_;
    return FakeReply::json(200, QJsonDocument(profile_).toJson(QJsonDocument::Compact));
}

}  // namespace pralo::test

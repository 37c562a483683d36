#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "support/fake_http_server.h"

namespace pralo::test {

// Google's three OAuth endpoints on a loopback server, strict the way the
// real ones are:
//   GET  /o/oauth2/auth       remembers the PKCE challenge and redirect URI
//                             and redirects to it with a fresh code and the state
//   POST /token               authorization_code: the code must be known and
//                             unused, SHA-256 of code_verifier must give the
//                             challenge, and redirect_uri must equal the one of
//                             the authorize step; refresh_token: the token must
//                             be one it issued
//   GET  /oauth2/v2/userinfo  the profile for an access token it issued
// Its client id and secret must be the ones given.
class FakeGoogle {
public:
    FakeGoogle(QString clientId, QString clientSecret);

    FakeHttpServer& server() { return server_; }
    QString authUrl() const;
    QString tokenUrl() const;
    QString userInfoUrl() const;
    // Sets PRALO_GOOGLE_* to this server and these credentials.
    void exportEnvironment() const;

    // The consent page redirects with "error=access_denied" instead of a code.
    void setDenyConsent(bool deny);
    // Replaces the token endpoint's success body (the issued access token is
    // still accepted by the user-info endpoint when the body names it).
    void setTokenAnswer(std::optional<FakeReply> reply);
    // Delays every token answer.
    void setTokenDelay(std::chrono::milliseconds delay);
    // Replaces the user-info answer.
    void setUserInfoAnswer(std::optional<FakeReply> reply);
    void setProfile(const QJsonObject& profile);
    // Accepts this refresh token from now on (as if issued earlier).
    void issueRefreshToken(const QString& token);

    // What the authorize step saw last.
    QString lastRedirectUri() const;
    QString lastChallenge() const;
    QString lastState() const;
    // Number of token requests, and of those that passed every check.
    int tokenRequests() const;
    int acceptedExchanges() const;
    // Token endpoint errors, one line each ("invalid_grant: challenge mismatch").
    QStringList rejections() const;

private:
    FakeReply authorize(const RecordedRequest& request);
    FakeReply token(const RecordedRequest& request);
    FakeReply userInfo(const RecordedRequest& request);
    FakeReply reject(const QString& why);

    FakeHttpServer server_;
    QString clientId_;
    QString clientSecret_;

    mutable std::mutex mutex_;
    bool deny_ = false;
    std::optional<FakeReply> tokenAnswer_;
    std::optional<FakeReply> userInfoAnswer_;
    std::chrono::milliseconds tokenDelay_{0};
    QJsonObject profile_;
    int nextId_ = 1;
    struct Grant {
        QString challenge;
        QString redirectUri;
        bool used = false;
    };
    std::map<QString, Grant> codes_;
    QString lastRedirectUri_, lastChallenge_, lastState_;
    QStringList accessTokens_;
    QStringList refreshTokens_;
    int tokenRequests_ = 0;
    int accepted_ = 0;
    QStringList rejections_;
};

// application/x-www-form-urlencoded fields, decoded.
std::map<QString, QString> parseForm(const QByteArray& body);

}  // namespace pralo::test

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "core/http_client.h"
#include "core/time_service.h"

class QTcpServer;
class QTcpSocket;

namespace pralo {

// Google sign-in for an installed application: OAuth 2.0 authorization code
// with PKCE (S256) and a loopback redirect to a listener on 127.0.0.1, then
// the stored tokens' refresh and sign-out. Everything runs on the main thread.
//
// Each sign-in is one attempt with at most one outcome: success, or one of the
// errors below (an attempt replaced by a new sign-in ends without one). Once an
// attempt has ended it writes nothing more to the keychain, and nothing of an
// earlier attempt (its time-out, its listener, its exchange) can end a later one.
class GoogleAuthManager : public QObject {
    Q_OBJECT
public:
    enum class AuthError { noCode, tokenExchangeFailed, userInfoFailed, cancelled, timeout };
    // The text the caller shows.
    static QString description(AuthError error);

    struct GoogleUser {
        QString email;
        QString name;
        std::optional<QString> picture;
    };

    struct SignInResult {
        std::optional<GoogleUser> user;       // set on success
        AuthError error = AuthError::noCode;  // meaningful without a user
        bool isSuccess() const { return user.has_value(); }
    };
    using Completion = std::function<void(const SignInResult&)>;
    // The consent page could not be handed to a browser: the address the
    // user can open by hand (the attempt keeps listening for it).
    using BrowserUnavailable = std::function<void(const QUrl& address)>;

    static inline const QString scopes = QStringLiteral("openid email profile");

    explicit GoogleAuthManager(QObject* parent = nullptr);
    ~GoogleAuthManager() override;

    // The instance the application uses, created on first use.
    static GoogleAuthManager& shared();

    // Deployment values and endpoints, read when needed (never compiled in).
    static QString clientId();
    static QString clientSecret();
    static QUrl authURI();
    static QUrl tokenURI();
    static QUrl userInfoURI();

    // Starts an attempt and returns at once; a running attempt is stopped
    // first and its completion dropped. The completion is called once, on the
    // main thread, never from inside this call. `onNoBrowser` hears, at most
    // once and only while the attempt runs, that no browser took the page.
    void signIn(Completion completion, BrowserUnavailable onNoBrowser = {});
    // Ends the running attempt; its completion then hears `cancelled` from the
    // event loop. Nothing when no attempt runs.
    void cancel();

    // PKCE verifier (43 characters), nothing when the random source failed.
    static std::optional<QString> generateCodeVerifier();
    // Its S256 challenge (43 characters).
    static QString codeChallenge(const QString& verifier);
    // A token answer's lifetime: `expires_in` in whole seconds when it is one
    // (within a billion seconds either way), else the default of an hour.
    static int tokenLifetime(const QJsonObject& answer);

    // POSTs the fields form-encoded (within PeerRequest::GoogleSignIn's limits) and returns the
    // answer's JSON object whatever its status; nothing on a transport error,
    // an invalid URL or a body that is not a JSON object.
    QCoro::Task<std::optional<QJsonObject>> postForm(
        QUrl url, std::vector<std::pair<QString, QString>> fields, HttpCancelHandle cancel = {});
    // The user-info object of a successful (2xx) answer; nothing otherwise.
    QCoro::Task<std::optional<QJsonObject>> fetchUserInfo(QString accessToken,
                                                          HttpCancelHandle cancel = {});

    // Refreshes the stored access token when it has 300 s or less left. True
    // when it has more than 300 s left or was refreshed now; never reports to
    // the user.
    QCoro::Task<bool> refreshIfNeeded();
    // A refresh token is stored (Google or Apple); false also when the keyring
    // does not answer in time.
    QCoro::Task<bool> isSignedIn();
    // The signed-in account's e-mail and name, read from the keychain once and
    // then kept in step with every change made through it (a sign-in here or
    // with Apple, a sign-out, a contact address given later). The first use
    // starts the read and answers nothing until the keyring has answered
    // (accountChanged then tells, when there is something).
    std::optional<QString> userEmail() const;
    std::optional<QString> userName() const;
    // The e-mail, waiting for the keyring's answer (up to the keychain's
    // limit) when it has not been read yet.
    QCoro::Task<std::optional<QString>> loadUserEmail();
    // Deletes the stored tokens, expiry, e-mail and name; the provider and the
    // backend token stay.
    void signOut();

    // For tests and diagnostics.
    bool isAttemptRunning() const { return attempt_ != nullptr; }
    bool isListening() const;
    // The port of the running attempt's listener, 0 when none listens.
    quint16 listenerPort() const;

    // What a token answer grants: none without a text "access_token".
    struct TokenGrant {
        QString accessToken;
        int lifetime = 0;  // seconds; the default when "expires_in" is unusable
        std::optional<QString> refreshToken;
    };
    static std::optional<TokenGrant> readTokenAnswer(const QJsonObject& answer);
    // The user of a user-info answer; none without a non-empty e-mail.
    static std::optional<GoogleUser> readUserInfo(const QJsonObject& info);
    // The "code" and "state" of the browser's request to the listener, read
    // from its request line; none without a non-empty code.
    struct RedirectParams {
        QString code;
        QString state;
    };
    static std::optional<RedirectParams> readRedirectRequest(const QString& text);

    // The exact bytes sent to the browser.
    static QByteArray redirectAnswer();
    static QByteArray failurePage();

signals:
    // userEmail() or userName() may answer differently now: emitted once per
    // sign-in or sign-out made here, and after each other change of either item
    // (also when neither had been read yet).
    void accountChanged();

private:
    struct Attempt;
    struct Account {
        std::optional<QString> email;
        std::optional<QString> name;
    };
    // Holds back accountChanged until the last of nested batches ends, then
    // emits it once if anything changed.
    class AccountChangeBatch {
    public:
        explicit AccountChangeBatch(GoogleAuthManager* manager);
        ~AccountChangeBatch();
        AccountChangeBatch(const AccountChangeBatch&) = delete;
        AccountChangeBatch& operator=(const AccountChangeBatch&) = delete;

    private:
        GoogleAuthManager* manager_;
    };

    const Account& account() const;
    QCoro::Task<> readAccount(quint64 read) const;
    void onKeychainChanged(const QString& item, const std::optional<QString>& value);

    bool startListener(Attempt& attempt);
    void onReady(quint64 attemptId);
    void onTimeout(quint64 attemptId);
    void onNewConnection(quint64 attemptId);
    void handleConnection(QTcpSocket* socket, quint64 attemptId);
    QCoro::Task<> exchangeCode(quint64 attemptId, QString code, QString redirectUri,
                               QString verifier, HttpCancelHandle cancel);

    bool isCurrent(quint64 attemptId) const;
    // Ends the current attempt (listener, time-out, requests) and hands back
    // its completion; an empty function when `attemptId` is not current.
    Completion endAttempt(quint64 attemptId);
    void finish(quint64 attemptId, const SignInResult& result);
    void finishLater(quint64 attemptId, const SignInResult& result);

    std::unique_ptr<Attempt> attempt_;
    quint64 nextAttemptId_ = 1;
    mutable std::optional<Account> account_;
    // Which of account_'s fields the read or a change has settled, and which
    // read is the current one.
    mutable bool emailSettled_ = false;
    mutable bool nameSettled_ = false;
    mutable quint64 accountReads_ = 0;
    int batchDepth_ = 0;
    bool changedInBatch_ = false;
};

}  // namespace pralo

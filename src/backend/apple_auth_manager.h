#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

namespace pralo {

// Sign in with Apple through the web: Apple's authorization page opens in the
// browser with the backend's callback as redirect target, and the backend's
// status endpoint is polled for the session until it reports an outcome.
// Main thread only.
//
// Every sign-in is its own attempt with its own cancellation: a new sign-in
// or `cancel` stops the previous poll, and a stopped attempt never calls its
// completion or writes anything.
class AppleAuthManager : public QObject {
    Q_OBJECT
public:
    struct AuthError {
        enum class Kind { failed, noEmail, cancelled, timeout };
        Kind kind = Kind::failed;
        QString message;  // with `failed`
        // The text the caller shows.
        QString description() const;
        bool operator==(const AuthError&) const = default;
    };

    struct Result {
        std::optional<AuthError> error;  // none on success
        QString email;                   // on success; may be empty
        QString name;
        bool isSuccess() const { return !error.has_value(); }
    };
    using Completion = std::function<void(const Result&)>;
    // The sign-in page could not be handed to a browser: the address the user
    // can open by hand (the attempt keeps polling for its outcome).
    using BrowserUnavailable = std::function<void(const QUrl& address)>;

    explicit AppleAuthManager(QObject* parent = nullptr);
    ~AppleAuthManager() override;

    // The one instance of the run.
    static AppleAuthManager& shared();

    // Deployment values, read when needed (never compiled in).
    static QString servicesId();
    // The backend's API base ("<origin>/api/v1"), and Apple's redirect target under it.
    static QString baseURL();
    static QString redirectURI();

    // Starts a sign-in and returns at once. The completion is called at most
    // once, on the main thread, never from inside this call and never after
    // the attempt was cancelled or replaced. `onNoBrowser` hears, at most once
    // and only while the attempt runs, that no browser took the page.
    void signIn(Completion completion, BrowserUnavailable onNoBrowser = {});
    // Stops the running attempt without an outcome.
    void cancel();

    bool isPolling() const { return attempt_ != nullptr; }
    // The authorization URL for a session identifier.
    static QUrl authorizationUrl(const QString& session);

private:
    struct Attempt;
    QCoro::Task<> poll(std::shared_ptr<Attempt> attempt);
    void endAttempt();

    std::shared_ptr<Attempt> attempt_;
};

}  // namespace pralo

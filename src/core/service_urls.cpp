/*
 * Resolves where each external service lives. A fixed table pairs every Service with its override
 * variable and built-in base, and base() prefers a non-blank environment value. It then requires
 * https, or http to a loopback host, with a host and no user info, and strips trailing slashes;
 * endpoint() appends a path to the result. A rejected environment value gives an empty URL and one
 * log line per distinct variable and value, and deploymentSetting reads the other deployment
 * values straight from the environment.
 */
#include "core/service_urls.h"

#include <mutex>
#include <set>
#include <utility>

#include <QHostAddress>

#include "core/log.h"

namespace pralo {

namespace {

struct Entry {
    Service service;
    const char* env;
    const char* base;
};

// Public endpoints; the backend and the update feed belong to a deployment.
constexpr Entry kTable[] = {
    {Service::Backend, "PRALO_BACKEND_URL", ""},
    {Service::Groq, "PRALO_GROQ_URL", "https://api.groq.com"},
    {Service::Xai, "PRALO_XAI_URL", "https://api.x.ai"},
    {Service::Deepgram, "PRALO_DEEPGRAM_URL", "https://api.deepgram.com"},
    {Service::Gemini, "PRALO_GEMINI_URL", "https://generativelanguage.googleapis.com"},
    {Service::GoogleAuth, "PRALO_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/auth"},
    {Service::GoogleToken, "PRALO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token"},
    {Service::GoogleUserInfo, "PRALO_GOOGLE_USERINFO_URL",
     "https://www.googleapis.com/oauth2/v2/userinfo"},
    {Service::AppleAuth, "PRALO_APPLE_AUTH_URL", "https://appleid.apple.com/auth/authorize"},
    {Service::UpdateFeed, "PRALO_UPDATE_FEED_URL", ""},
    {Service::Model, "PRALO_MODEL_URL",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"},
};

const Entry& entryOf(Service service) {
    for (const Entry& entry : kTable) {
        if (entry.service == service) return entry;
    }
    // A Service missing from the table falls back to the first row.
    return kTable[0];
}

// Each rejected value is reported once, so a bad setting does not flood the
// log; a variable that changes to another bad value is reported again.
void reportRejected(const char* env, const QUrl& url) {
    static std::mutex mutex;
    static std::set<std::pair<QByteArray, QString>> reported;
    {
        std::lock_guard lock(mutex);
        // The set is keyed by variable name and full value, so a repeat stays silent while a new
        // bad value logs again; the lock guards the set across threads.
        if (!reported.emplace(QByteArray(env), url.toString()).second) return;
    }
    const QString shown =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    log(QStringLiteral("[Pralo] ERROR: %1 ignored: not an https address, or http to a loopback "
                       "host: %2")
            .arg(QString::fromLatin1(env), shown));
}

}  // namespace

namespace ServiceUrls {

QString environmentName(Service service) {
    return QString::fromLatin1(entryOf(service).env);
}

QString defaultBase(Service service) {
    return QString::fromLatin1(entryOf(service).base);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isAcceptableBase(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl base(Service service) {
    const Entry& entry = entryOf(service);
    QString value = qEnvironmentVariable(entry.env).trimmed();
    const bool fromEnvironment = !value.isEmpty();
    // A blank variable counts as unset and the default is used. Only environment values are ever
    // reported, never a built-in default.
    if (!fromEnvironment) value = QString::fromLatin1(entry.base);
    if (value.isEmpty()) return {};

    // In StrictMode, malformed percent-encoding makes the URL invalid instead of being silently
    // repaired.
    QUrl url(value, QUrl::StrictMode);
    if (!isAcceptableBase(url)) {
        if (fromEnvironment) reportRejected(entry.env, url);
        return {};
    }
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path, QUrl::StrictMode);
    return url;
}

QUrl endpoint(Service service, const QString& path) {
    const QUrl root = base(service);
    if (root.isEmpty()) return {};
    QUrl url = root;
    url.setPath(root.path(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    // A path that makes the URL invalid gives an empty URL, the same answer as for a service that
    // is not configured.
    return url.isValid() ? url : QUrl();
}

}  // namespace ServiceUrls

QString deploymentSetting(DeploymentSetting setting) {
    switch (setting) {
        case DeploymentSetting::XaiDefaultKey:
            return qEnvironmentVariable("PRALO_XAI_DEFAULT_KEY");
        case DeploymentSetting::GoogleClientId:
            return qEnvironmentVariable("PRALO_GOOGLE_CLIENT_ID");
        case DeploymentSetting::GoogleClientSecret:
            return qEnvironmentVariable("PRALO_GOOGLE_CLIENT_SECRET");
        case DeploymentSetting::AppleServicesId:
            return qEnvironmentVariable("PRALO_APPLE_SERVICES_ID");
        case DeploymentSetting::SupportEmail:
            return qEnvironmentVariable("PRALO_SUPPORT_EMAIL");
        case DeploymentSetting::WebSite:
            return qEnvironmentVariable("PRALO_WEBSITE");
    }
    return {};
}

}  // namespace pralo

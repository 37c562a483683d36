#pragma once

#include <QString>
#include <QUrl>

namespace pralo {

// The peers Tandril talks to. Each base can be replaced through an environment
// variable, so tests and local runs can point the application at loopback servers.
enum class Service {
    Backend,         // origin in front of "/api/v1"; no default
    Groq,            // API origin
    Xai,             // API origin
    Deepgram,        // API origin
    Gemini,          // API origin
    GoogleAuth,      // the whole authorization endpoint
    GoogleToken,     // the whole token endpoint
    GoogleUserInfo,  // the whole user-info endpoint
    AppleAuth,       // the whole authorization endpoint
    UpdateFeed,      // the whole feed address; no default
    Model,           // folder the on-device model file name is appended to
};

namespace ServiceUrls {

// "PRALO_GROQ_URL" and so on.
QString environmentName(Service service);
// The built-in base; empty for the backend and the update feed.
QString defaultBase(Service service);

// The base in use: the environment value when set and not empty, else the
// default, without a trailing "/". An empty QUrl means not configured: no
// default, or a value that is not acceptable (each such value logged once,
// without its query).
QUrl base(Service service);

// The base followed by `path` (which starts with "/" and holds no query; add
// query items with `withQuery`); an empty QUrl when the service is not configured.
QUrl endpoint(Service service, const QString& path);

// https with a host, or plain http to a loopback host (127.0.0.0/8, ::1,
// localhost). No user name or password in the address.
bool isAcceptableBase(const QUrl& url);
bool isLoopbackHost(const QString& host);

}  // namespace ServiceUrls

// Deployment values that are never compiled in; empty when the environment
// does not provide them.
enum class DeploymentSetting {
    XaiDefaultKey,       // PRALO_XAI_DEFAULT_KEY
    GoogleClientId,      // PRALO_GOOGLE_CLIENT_ID
    GoogleClientSecret,  // PRALO_GOOGLE_CLIENT_SECRET
    AppleServicesId,     // PRALO_APPLE_SERVICES_ID
    SupportEmail,        // PRALO_SUPPORT_EMAIL: the address of the tray menu's help item
    WebSite,             // PRALO_WEBSITE: the host name of the product web site
};

QString deploymentSetting(DeploymentSetting setting);

}  // namespace pralo

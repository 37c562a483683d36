/*
 * Checks the update feed once per call. checkForUpdates fetches the feed URL, hands a JSON object
 * answer to readFeed, and reports every outcome as a CheckResult, both as the coroutine's value
 * and through checkFinished. readFeed rests on compareVersions, which parses strictly dotted
 * decimal numbers and pads the shorter one with zeros. Only a newer feed version whose page passes
 * ServiceUrls::isAcceptableBase gets that page handed to the browser; every other path ends
 * upToDate or failed.
 */
#include "backend/auto_updater.h"

#include <QRegularExpression>

#include "core/http_client.h"
#include "core/log.h"
#include "core/peer_limits.h"
#include "core/service_urls.h"
#include "platform/url_opener.h"

namespace pralo {

namespace {

// At most nine digits per part keeps each part within qint64, so toLongLong cannot overflow; empty
// parts, a leading or trailing dot and suffixes such as "1.2-beta" do not match.
const QRegularExpression kVersion(QStringLiteral(R"(^\d{1,9}(\.\d{1,9})*$)"));

// Surrounding whitespace is ignored, e.g. " 1.10 " gives [1, 10].
std::optional<QList<qint64>> versionParts(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!kVersion.match(trimmed).hasMatch()) return std::nullopt;
    QList<qint64> parts;
    for (const QString& piece : trimmed.split(QLatin1Char('.'))) parts << piece.toLongLong();
    return parts;
}

}  // namespace

// failed falls through to the generic text, as does any value outside the enum.
QString AutoUpdater::CheckResult::message() const {
    switch (kind) {
        case Kind::upToDate:
            return QStringLiteral("Tandril %1 is the newest version.").arg(currentVersion);
        case Kind::updateAvailable:
            return QStringLiteral(
                       "Tandril %1 is available (you have %2). Its download page is "
                       "open in your browser.")
                .arg(latestVersion, currentVersion);
        case Kind::failed:
            break;
    }
    return QStringLiteral("Could not check for updates. Please try again later.");
}

// An empty argument, the default, takes the build's PRALO_VERSION.
AutoUpdater::AutoUpdater(QString currentVersion, QObject* parent)
    : QObject(parent),
      currentVersion_(currentVersion.isEmpty() ? QStringLiteral(PRALO_VERSION) : currentVersion) {}

AutoUpdater& AutoUpdater::shared() {
    static AutoUpdater* instance = new AutoUpdater();
    return *instance;
}

// Missing parts count as zero: "1.2" against "1.2.0" compares 1=1, 2=2, 0=0 and gives 0; "1.9"
// against "1.10" stops at 9 < 10 and gives -1.
std::optional<int> AutoUpdater::compareVersions(const QString& a, const QString& b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    const qsizetype count = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = i < left->size() ? left->at(i) : 0;
        const qint64 y = i < right->size() ? right->at(i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

AutoUpdater::CheckResult AutoUpdater::readFeed(const QJsonObject& feed, QString* failure) const {
    CheckResult result;
    result.currentVersion = currentVersion_;
    const QString latest = feed.value(QStringLiteral("version")).toString().trimmed();
    const QUrl page(feed.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    // The result keeps its default kind, failed, unless a branch sets it; an unreadable current or
    // feed version leaves it failed.
    const auto order = compareVersions(currentVersion_, latest);
    QString why;
    if (!order) {
        why = QStringLiteral("unreadable version");
    } else if (*order >= 0) {
        result.kind = CheckResult::Kind::upToDate;
        result.latestVersion = latest;
    } else if (!ServiceUrls::isAcceptableBase(page)) {
        // Only a web page is opened, never a file or another scheme.
        why = QStringLiteral("unacceptable download page");
    } else {
        result.kind = CheckResult::Kind::updateAvailable;
        result.latestVersion = latest;
        result.downloadPage = page;
    }
    // `failure` receives an empty string unless the result is failed.
    if (failure) *failure = why;
    return result;
}

QCoro::Task<AutoUpdater::CheckResult> AutoUpdater::checkForUpdates() {
    // The object may be destroyed while the request is awaited; the signal is emitted only if it
    // survives, but the result is returned either way.
    QPointer<AutoUpdater> self(this);
    CheckResult result;
    result.currentVersion = currentVersion_;

    auto fail = [&](const QString& why) {
        log(QStringLiteral("[Pralo] ERROR: Update check failed: ") + why);
        result.kind = CheckResult::Kind::failed;
    };

    const QUrl feed = ServiceUrls::base(Service::UpdateFeed);
    if (feed.isEmpty()) {
        fail(QStringLiteral("no update feed configured"));
    } else {
        HttpRequest request = HttpRequest::get(feed);
        withPeerLimits(request, PeerRequest::UpdateFeed);
        const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
        // The body is parsed only for a success status, so an error response with a JSON body is
        // reported by its HTTP status.
        const auto object = response.isSuccess() ? response.jsonObject() : std::nullopt;
        if (!response.hasAnswer()) {
            fail(httpErrorText(response.error));
        } else if (!object) {
            fail(response.isSuccess() ? QStringLiteral("unreadable feed")
                                      : QStringLiteral("HTTP %1").arg(response.status));
        } else {
            QString failure;
            result = readFeed(*object, &failure);
            if (result.kind == CheckResult::Kind::failed) {
                fail(failure);
            } else if (result.kind == CheckResult::Kind::updateAvailable) {
                log(QStringLiteral("[Pralo] Update available: ") +
                    logExcerpt(result.latestVersion));
                // The page is opened with nothing able to call it off; a failure to open is only
                // logged, and the result stays updateAvailable.
                openUrlWhenPossible(
                    result.downloadPage, [] { return true; },
                    [](bool opened) {
                        if (!opened) {
                            log(QStringLiteral("[Pralo] ERROR: could not open the download page"));
                        }
                    });
            }
        }
    }
    if (self) emit self->checkFinished(result);
    co_return result;
}

}  // namespace pralo

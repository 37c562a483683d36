#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

namespace pralo {

// The "Check for Updates..." action. It reads the update feed
// (PRALO_UPDATE_FEED_URL), compares the newest version there with the running
// one, reports the outcome to whoever shows it, and opens the download page of
// a newer version in the browser. It downloads and installs nothing.
//
// The feed is a JSON object: {"version": "1.2.0", "url": "https://…/download"}
// (the page must be https, or http on a loopback host).
class AutoUpdater : public QObject {
    Q_OBJECT
public:
    struct CheckResult {
        enum class Kind {
            upToDate,         // the feed's version is not newer than ours
            updateAvailable,  // newer; its page was handed to the browser
            failed,           // no feed configured, unreachable, or not readable
        };
        Kind kind = Kind::failed;
        QString currentVersion;
        QString latestVersion;  // empty when failed
        QUrl downloadPage;      // set with updateAvailable
        // One line for the user.
        QString message() const;
    };

    // `currentVersion` defaults to the version this program was built as.
    explicit AutoUpdater(QString currentVersion = QString(), QObject* parent = nullptr);

    // Created on first use and kept for the run.
    static AutoUpdater& shared();

    // Runs one check; the outcome is also announced through `checkFinished`.
    QCoro::Task<CheckResult> checkForUpdates();

    // What a feed answer says against our version: upToDate or
    // updateAvailable (with its page), or failed with the reason for the log
    // in `failure`. Opens nothing.
    CheckResult readFeed(const QJsonObject& feed, QString* failure) const;

    // Compares dotted version numbers ("1.10" > "1.9", "1.2" == "1.2.0");
    // nothing when either is not such a number.
    static std::optional<int> compareVersions(const QString& a, const QString& b);

    QString currentVersion() const { return currentVersion_; }

signals:
    void checkFinished(const pralo::AutoUpdater::CheckResult& result);

private:
    QString currentVersion_;
};

}  // namespace pralo

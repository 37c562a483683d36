#pragma once

// Signing the real program in with Google against loopback stand-ins: the
// desktop's URL handler is a script that notes every address it is asked to
// open, and the test is the browser that then visits it.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>

#include "support/fake_google.h"

namespace pralo::test {

// Every keychain item a sign-in writes.
inline const QStringList kSignInItems = {
    "google_access_token", "google_refresh_token", "google_token_expiry", "google_user_email",
    "google_user_name",    "auth_provider",        "backend_token"};

// Puts the noting `xdg-open` into `folder`/bin, first on the program's PATH,
// with an `xdg-mime` that names it the default browser, and points the
// program at `google`. False when the scripts cannot be written.
inline bool useRecordingBrowser(const QString& folder, QProcessEnvironment& environment,
                                const FakeGoogle& google, const QString& clientId,
                                const QString& clientSecret) {
    const QDir dir(folder);
    dir.mkpath(QStringLiteral("bin"));
    const auto script = [&](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(QStringLiteral("bin/") + QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (!script("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$TANDRIL_TEST_OPENED\"\n") ||
        !script("xdg-mime", "#!/bin/sh\necho test-browser.desktop\n")) {
        return false;
    }
    environment.insert("PATH", dir.filePath("bin") + ":" + environment.value("PATH"));
    environment.insert("TANDRIL_TEST_OPENED", dir.filePath("opened-urls"));
    environment.remove("BROWSER");
    environment.insert("PRALO_GOOGLE_AUTH_URL", google.authUrl());
    environment.insert("PRALO_GOOGLE_TOKEN_URL", google.tokenUrl());
    environment.insert("PRALO_GOOGLE_USERINFO_URL", google.userInfoUrl());
    environment.insert("PRALO_GOOGLE_CLIENT_ID", clientId);
    environment.insert("PRALO_GOOGLE_CLIENT_SECRET", clientSecret);
    return true;
}

// The addresses the program asked the desktop to open, in order.
inline QStringList openedUrls(const QString& folder) {
    QFile file(QDir(folder).filePath(QStringLiteral("opened-urls")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace pralo::test

#pragma once

// Signing the real program in with Google against loopback stand-ins: the
// desktop's URL handler is a script that notes every address it is asked to
// open, and the test is the browser that then visits it.
#include <optional>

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

// Writes an executable shell script `folder`/bin/`name` that keeps the
// environment it runs with in `folder`/`name`.environment (read with
// recordedVariable) before it runs `body`. False when it cannot be written.
inline bool writeRecordingProgram(const QString& folder, const QString& name,
                                  const QByteArray& body = {}) {
    const QDir dir(folder);
    dir.mkpath(QStringLiteral("bin"));
    // Whole or not at all, for a test that waits for it.
    const QByteArray record = dir.filePath(name + QStringLiteral(".environment")).toUtf8();
    const QByteArray text = "#!/bin/sh\nenv > '" + record + ".new' && mv '" + record + ".new' '" +
                            record + "'\n" + body;
    QFile file(dir.filePath(QStringLiteral("bin/") + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The value of `variable` in the environment the program `name` written by
// writeRecordingProgram last ran with; nothing when it was not set there (or
// the program never ran).
inline std::optional<QString> recordedVariable(const QString& folder, const QString& name,
                                               const QString& variable) {
    QFile file(QDir(folder).filePath(name + QStringLiteral(".environment")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(variable + u'=')) return line.mid(variable.size() + 1);
    }
    return std::nullopt;
}

// Puts the noting `xdg-open` into `folder`/bin, first on the program's PATH,
// with an `xdg-mime` that names it the default browser, and points the
// program at `google`. False when the scripts cannot be written.
inline bool useRecordingBrowser(const QString& folder, QProcessEnvironment& environment,
                                const FakeGoogle& google, const QString& clientId,
                                const QString& clientSecret) {
    const QDir dir(folder);
    if (!writeRecordingProgram(folder, QStringLiteral("xdg-open"),
                               "printf '%s\\n' \"$1\" >> \"$TANDRIL_TEST_OPENED\"\n") ||
        !writeRecordingProgram(folder, QStringLiteral("xdg-mime"), "echo test-browser.desktop\n")) {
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

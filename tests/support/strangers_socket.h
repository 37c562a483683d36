#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace pralo::test {

// A local socket another account listens on, made by a child process that
// takes that account's identity (so only the superuser can make one). It
// answers every request "done", as a running copy of Tandril would, and
// tells what it was sent.
class StrangersSocket {
public:
    // `folder`, when given, is made first (mode 0700) and given to that account.
    StrangersSocket(const QString& path, uid_t account, const QString& folder = QString());
    ~StrangersSocket();
    StrangersSocket(const StrangersSocket&) = delete;
    StrangersSocket& operator=(const StrangersSocket&) = delete;

    bool isListening() const { return listening_; }
    // How many connections it took so far, and what they sent.
    int connections();
    QByteArray received();

private:
    void readReports();

    pid_t pid_ = -1;
    int reports_ = -1;
    bool listening_ = false;
    int connections_ = 0;
    QByteArray received_;
    QByteArray pending_;
};

}  // namespace pralo::test

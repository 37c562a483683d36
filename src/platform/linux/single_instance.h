#pragma once

#include <QString>

namespace pralo {

// One running copy per user session: an exclusive lock on a file in the
// runtime folder. The lock lives as long as this object (and so ends with the
// process, however it ends).
class SingleInstanceLock {
public:
    // `path`: the lock file, normally lockPath().
    explicit SingleInstanceLock(QString path = lockPath());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock (or held it already); false
    // when another process holds it. A lock file that cannot be opened at all
    // does not keep the application from running.
    bool acquire();
    bool isHeld() const { return fd_ >= 0; }

    // "<runtime folder>/tandril.lock".
    static QString lockPath();

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace pralo

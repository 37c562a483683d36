#pragma once

// Saves that fail as on a full disk, and what the program says about them.

#include <sys/resource.h>

#include <csignal>

#include <QList>
#include <QObject>

#include "core/notification_center.h"
#include "core/write_failure.h"

namespace pralo::test {

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails with EFBIG ("File too large"), as one on a full disk fails. A
// limit holds for root too, whatever the file system.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// What was announced as not saved while it lives, in order.
class SaveProblemsAnnounced {
public:
    SaveProblemsAnnounced() {
        NotificationCenter::shared().observe(
            QString::fromLatin1(Notifications::DataSaveFailed), &context_,
            [this](const QVariant& problem) { problems << problem.value<SaveProblem>(); });
    }
    QList<SaveProblem> problems;

private:
    QObject context_;
};

}  // namespace pralo::test

#pragma once

// A home folder on a small file system of its own, for a program that is to
// meet a full disk: mounted at `<home>/small` (a 2 MB tmpfs) with a data
// folder past the first run; `fill` takes every free block and `makeRoom`
// gives them back. The program's runtime folder and log stay where its
// environment had them. Unmounted when it goes.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace pralo::test {

class SmallHome {
public:
    ~SmallHome() {
        if (!mounted_.isEmpty()) ::umount2(mounted_.constData(), MNT_DETACH);
    }

    // Mounts it below `home` and points `environment`'s HOME there; skips the
    // test where no tmpfs can be mounted (it needs root and mount rights).
    void mountIn(const QString& home, QProcessEnvironment& environment) {
        path_ = home + QStringLiteral("/small");
        QDir().mkpath(path_);
        if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0,
                    "size=2m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-disk test needs root and mount rights";
        }
        mounted_ = QFile::encodeName(path_);
        QDir().mkpath(path_ + QStringLiteral("/.pralo"));
        QFile marker(path_ + QStringLiteral("/.pralo/.onboarded"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        environment.insert(QStringLiteral("HOME"), path_);
    }

    const QString& path() const { return path_; }

    void fill() const {
        QFile filler(path_ + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    void makeRoom() const { ASSERT_TRUE(QFile::remove(path_ + QStringLiteral("/filler"))); }

private:
    QString path_;
    QByteArray mounted_;
};

}  // namespace pralo::test

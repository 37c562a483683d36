#pragma once

// Folders on small file systems of their own, for a program that is to meet a
// full disk: a 2 MB tmpfs mounted at a folder; `fill` takes every free block
// (`fillLeaving` all but some) and `makeRoom` gives them back. Unmounted when
// it goes.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pralo::test {

class SmallDisk {
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (!mounted_.isEmpty()) ::umount2(mounted_.constData(), MNT_DETACH);
    }

    // Mounts it at `path` (made when missing), closed to others; skips the
    // test where no tmpfs can be mounted (it needs root and mount rights).
    void mountAt(const QString& path) {
        path_ = path;
        QDir().mkpath(path_);
        if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0,
                    "size=2m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-disk test needs root and mount rights";
        }
        mounted_ = QFile::encodeName(path_);
    }

    const QString& path() const { return path_; }

    void fill() const {
        QFile filler(path_ + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
        // Large pieces, then pages: not even a small file fits afterwards.
        for (const qsizetype size : {qsizetype(64 * 1024), qsizetype(4096)}) {
            const QByteArray block(size, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
    }
    void makeRoom() const { ASSERT_TRUE(QFile::remove(path_ + QStringLiteral("/filler"))); }
    // Takes every free block but about `bytes` (whole pages).
    void fillLeaving(qint64 bytes) const {
        const QString room = path_ + QStringLiteral("/room");
        QFile kept(room);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        ASSERT_EQ(kept.write(QByteArray(bytes, 'r')), bytes);
        kept.close();
        fill();
        ASSERT_TRUE(QFile::remove(room));
    }

private:
    QString path_;
    QByteArray mounted_;
};

// A home folder on a small disk: mounted at `<home>/small` with a data folder
// past the first run. The program's runtime folder and log stay where its
// environment had them.
class SmallHome : public SmallDisk {
public:
    // Mounts it below `home` and points `environment`'s HOME there.
    void mountIn(const QString& home, QProcessEnvironment& environment) {
        mountAt(home + QStringLiteral("/small"));
        if (::testing::Test::IsSkipped()) return;
        QDir().mkpath(path() + QStringLiteral("/.pralo"));
        QFile marker(path() + QStringLiteral("/.pralo/.onboarded"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        environment.insert(QStringLiteral("HOME"), path());
    }

    // The texts of the History entries in the data folder's file, oldest first.
    QStringList history() const {
        QFile file(path() + QStringLiteral("/.pralo/stats.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList texts;
        for (const QJsonValue& record :
             QJsonDocument::fromJson(file.readAll()).object().value("history").toArray()) {
            texts << record.toObject().value("full_text").toString();
        }
        return texts;
    }
};

}  // namespace pralo::test

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QThread>

namespace pralo::test {

// A Secret Service that does not answer, as a keyring that hangs: a stand-in
// owns a bus name of its own on the session bus and takes every call there
// without a reply. Give the program `busName()` as SECRET_SERVICE_BUS_NAME
// (where libsecret looks for the service). Once told to answer, it hands
// every call it holds, and each later one, to the real Secret Service
// (org.freedesktop.secrets) and passes its answers back: the keyring that
// answers after all.
class SilentSecretService : public QDBusVirtualObject {
public:
    SilentSecretService();
    ~SilentSecretService() override;

    bool isReady() const { return ready_; }
    QString busName() const { return busName_; }
    // The methods called so far.
    QStringList calls() const;
    // From now on the calls are answered by the real service.
    void answer();
    // From now on the calls are held again, until answer().
    void hold();
    // The calls held so far are never answered (their caller is gone).
    void forget();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // On the stand-in's thread.
    void pass(const QDBusMessage& message);

    QString connectionName_;
    QString busName_;
    QThread thread_;
    mutable QMutex mutex_;
    QStringList calls_;
    QList<QDBusMessage> held_;
    bool answering_ = false;
    bool ready_ = false;
};

}  // namespace pralo::test

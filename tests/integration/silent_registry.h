#pragma once

#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include "support/private_bus.h"

namespace pralo::test {

// An accessibility bus of the test's own whose registry never answers, as a
// registry that hangs: a stand-in owns org.a11y.atspi.Registry there and
// takes every call without a reply. Give the program `address()` as
// AT_SPI_BUS_ADDRESS (where every client of the bus looks first).
class SilentRegistry : public QDBusVirtualObject {
public:
    SilentRegistry();
    ~SilentRegistry() override;

    bool isReady() const { return ready_; }
    QString address() const { return bus_.address(); }
    // The methods the registry was called with (none was answered).
    QStringList calls() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    PrivateBus bus_{/*startsServices=*/false};
    QThread thread_;
    mutable QMutex mutex_;
    QStringList calls_;
    bool ready_ = false;
};

}  // namespace pralo::test

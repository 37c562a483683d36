#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace pralo::host_info {

// What the device tells the backend about itself at registration.

// The computer's display name: the pretty host name (hostnamed over D-Bus,
// asked asynchronously within a second, else /etc/machine-info), else the
// host name, else "computer". Read once per run.
QCoro::Task<QString> machineName();
// PRETTY_NAME of /etc/os-release, else Qt's product name, else the kernel.
QString osVersion();
// The build's version, "unknown" when the build has none.
QString appVersion();

// Building blocks, kept apart so they can be checked without the host.
// The value of `key` in an os-release style file (KEY=value, optionally quoted);
// empty when absent.
QString shellAssignment(const QByteArray& content, const QByteArray& key);
// The first non-blank candidate, trimmed; "computer" when there is none.
QString pickMachineName(const QString& prettyHostName, const QString& machineInfoPretty,
                        const QString& hostName);

}  // namespace pralo::host_info

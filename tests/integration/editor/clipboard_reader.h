#pragma once

#include <optional>

#include <QByteArray>

// The clipboard in `format` (a target name such as "text/html"), read as a
// separate application reads it; nothing when no owner offers that format.
std::optional<QByteArray> readClipboard(const QByteArray& format);

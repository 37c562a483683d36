#pragma once

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "core/context_reader.h"

namespace pralo {

// How long the copy keys have to put the selection on the clipboard.
inline constexpr std::chrono::milliseconds kSelectionCaptureDelay{350};

// An AI command's copy of the selection into the recording's context: the
// clipboard as it was, the copy keys, and after kSelectionCaptureDelay what
// they copied, which becomes the context's selection where the read found
// none; the clipboard is put back as it was where it could be read. The
// context is complete once this ends. Nothing more is done once `owner` has
// gone (the application is quitting).
QCoro::Task<> copySelectionInto(std::shared_ptr<ContextCapture> capture, QPointer<QObject> owner);

}  // namespace pralo

#pragma once

#include "platform/transient_windows.h"

struct _XDisplay;

namespace pralo {

// TransientWindows on an X server (or Xwayland): the top-level windows whose
// WM_TRANSIENT_FOR names ours, their visible frame without the shadow a
// client-side decorated window draws around itself (_GTK_FRAME_EXTENTS).
class X11TransientWindows : public TransientWindows {
public:
    X11TransientWindows();
    ~X11TransientWindows() override;
    X11TransientWindows(const X11TransientWindows&) = delete;
    X11TransientWindows& operator=(const X11TransientWindows&) = delete;

    bool isAvailable() const { return display_ != nullptr; }
    std::optional<QRect> childOf(quint64 parent) const override;

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace pralo

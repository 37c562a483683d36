#pragma once

#include "platform/url_opener.h"

namespace pralo {

// Opens URLs through the desktop's registered handlers (xdg-open semantics,
// via QDesktopServices). Needs a QGuiApplication.
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

}  // namespace pralo

#pragma once

#include "platform/url_opener.h"

namespace pralo {

// Opens URLs through the desktop's registered handlers (xdg-open semantics,
// via QDesktopServices). Needs a QGuiApplication.
class DesktopUrlOpener : public UrlOpener {
public:
    // False, without asking the desktop, when canOpen() finds nothing to take
    // the URL: Qt and xdg-open would only print the whole address (a sign-in
    // address with its query) to standard error.
    bool open(const QUrl& url) override;

    // Whether a program would take `url`, found the way Qt finds the one it
    // starts: xdg-open (then with a default handler for the URL's scheme, or a
    // browser named by $BROWSER), else the browser named by $DEFAULT_BROWSER
    // or $BROWSER, else one of the browsers Qt tries by name.
    static bool canOpen(const QUrl& url);
};

}  // namespace pralo

#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>

#include "platform/url_opener.h"

namespace pralo {

// Opens URLs through the desktop's opener (xdg-open, via QDesktopServices).
// Needs a QGuiApplication.
class DesktopUrlOpener : public UrlOpener {
public:
    // `handOver` gives the URL to the desktop; by default QDesktopServices.
    explicit DesktopUrlOpener(std::function<bool(const QUrl&)> handOver = {});

    void checkCanOpen(const QUrl& url, Answer answer) override;
    bool open(const QUrl& url) override;

    // Whether the program the desktop's opener would start for `url` is
    // there. Without one, Qt and xdg-open would only print the whole address
    // (a sign-in address with its query) to standard error. With xdg-open:
    // the default handler of the URL's scheme; on a desktop whose own opener
    // xdg-open leaves the URL to (GNOME's gio, KDE, Xfce's exo-open, ...),
    // that alone; elsewhere also the browsers of $BROWSER, or when it is not
    // set the graphical browsers xdg-open tries by name. Without xdg-open:
    // the browser Qt would start ($DEFAULT_BROWSER, $BROWSER, or one it
    // knows by name). The handler is asked for with xdg-mime, which may take
    // a moment: the answer comes on the event loop, never blocking it.
    static QCoro::Task<bool> canOpen(QUrl url);

    // How long xdg-mime may take to name the handler.
    static constexpr std::chrono::milliseconds kHandlerQueryTimeout{3000};

private:
    std::function<bool(const QUrl&)> handOver_;
};

}  // namespace pralo

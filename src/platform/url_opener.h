#pragma once

#include <QUrl>

namespace pralo {

// Hands a URL to the desktop's default handler (the browser for web pages).
// Main thread only. Never goes through a shell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when no handler took the URL.
    virtual bool open(const QUrl& url) = 0;

    // The opener the application uses (null until main() installs one).
    static UrlOpener* shared() { return slot(); }
    static void setShared(UrlOpener* opener) { slot() = opener; }

private:
    static UrlOpener*& slot() {
        static UrlOpener* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo

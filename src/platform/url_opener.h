#pragma once

#include <functional>

#include <QUrl>

namespace pralo {

// Hands a URL to the desktop's default handler (the browser for web pages).
// Main thread only. Never goes through a shell.
class UrlOpener {
public:
    using Answer = std::function<void(bool)>;

    virtual ~UrlOpener() = default;

    // Finds out whether something would take `url`, without blocking the
    // caller: `answer` hears it on the main thread, later or right away.
    virtual void checkCanOpen(const QUrl& url, Answer answer) = 0;
    // Hands `url` over; false when no handler took it. Call it only once
    // checkCanOpen said yes, so that nothing is handed over to no avail.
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

// Opens `url` with the shared opener once it has found that something takes
// it. `stillWanted` is asked when the answer comes: false drops the URL
// without a word (a sign-in that was cancelled meanwhile). Otherwise `opened`
// hears whether it was opened.
inline void openUrlWhenPossible(const QUrl& url, std::function<bool()> stillWanted,
                                std::function<void(bool)> opened) {
    UrlOpener* opener = UrlOpener::shared();
    if (!opener) {
        if (stillWanted()) opened(false);
        return;
    }
    opener->checkCanOpen(url, [url, stillWanted = std::move(stillWanted),
                               opened = std::move(opened)](bool possible) {
        if (!stillWanted()) return;
        // The shared opener is asked again: it may have been replaced meanwhile.
        UrlOpener* now = UrlOpener::shared();
        opened(possible && now && now->open(url));
    });
}

}  // namespace pralo

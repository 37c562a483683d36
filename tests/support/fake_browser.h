#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include "platform/url_opener.h"

namespace pralo::test {

// A browser stand-in for sign-in tests. Installed as the URL opener for its
// lifetime, it records every URL the application opens and, when told to,
// visits it: a plain GET over a raw socket that follows redirects to loopback
// hosts, one hop at a time, the way a browser would. It can also send raw
// bytes to a port. Everything runs on the main thread's event loop.
class FakeBrowser : public QObject, public UrlOpener {
    Q_OBJECT
public:
    // One connection: what was sent and every byte that came back until the
    // peer closed it.
    struct Visit {
        QUrl url;  // empty for raw sends
        QByteArray sent;
        QByteArray received;
        bool connected = false;
        bool closed = false;  // the peer closed (or the connection failed)

        int status() const;  // from the status line; 0 when none
        QByteArray header(const QByteArray& name) const;
    };
    using VisitPtr = std::shared_ptr<Visit>;

    FakeBrowser();
    ~FakeBrowser() override;

    // Always there: it says so at once.
    void checkCanOpen(const QUrl& url, Answer answer) override;
    bool open(const QUrl& url) override;

    // When true, every opened URL is visited (and redirects followed).
    void setFollowOpenedUrls(bool follow) { follow_ = follow; }
    // Called for every opened URL, before any visit.
    void setOnOpen(std::function<void(const QUrl&)> handler) { onOpen_ = std::move(handler); }

    QList<QUrl> openedUrls() const { return opened_; }
    const std::vector<VisitPtr>& visits() const { return visits_; }

    // GET of `url` (a loopback host), following loopback redirects.
    VisitPtr visit(const QUrl& url, int redirectsLeft = 5);
    // Connects to 127.0.0.1:port, sends `bytes` and collects the answer until
    // the peer closes. With `closeAfterSend` we close right after sending.
    VisitPtr sendRaw(quint16 port, const QByteArray& bytes, bool closeAfterSend = false,
                     std::function<void(const VisitPtr&)> onClosed = {});

    // Waits (spinning the event loop) until every connection has closed.
    bool waitIdle(int guardMs = 10000) const;

private:
    bool follow_ = false;
    std::function<void(const QUrl&)> onOpen_;
    QList<QUrl> opened_;
    std::vector<VisitPtr> visits_;
    UrlOpener* previous_ = nullptr;
};

}  // namespace pralo::test

/*
 * Stands in for the shared URL opener during tests. It records each URL it is asked to open, calls
 * an optional hook, and can "visit" loopback URLs by sending a raw HTTP GET and following
 * 301/302/303 redirects. Each visit is a shared record filled in later by socket signals, so
 * results appear only while the Qt event loop runs. `waitIdle` pumps that loop until every record
 * is closed.
 */
#include "support/fake_browser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "core/service_urls.h"

namespace pralo::test {

// Reads the code from a status line such as "HTTP/1.1 302 Found"; too few words on that line give
// 0.
int FakeBrowser::Visit::status() const {
    const qsizetype end = received.indexOf("\r\n");
    const QList<QByteArray> parts = received.left(end).split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Skips the status line and returns the first header whose name matches regardless of case.
// Splitting on "\n" and trimming drops the "\r" endings.
QByteArray FakeBrowser::Visit::header(const QByteArray& name) const {
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

// Installs itself as the shared opener, and the destructor reinstates the previous one, so nested
// instances must be destroyed in reverse order.
FakeBrowser::FakeBrowser() : previous_(UrlOpener::shared()) {
    UrlOpener::setShared(this);
}

FakeBrowser::~FakeBrowser() {
    UrlOpener::setShared(previous_);
}

void FakeBrowser::checkCanOpen(const QUrl&, Answer answer) {
    answer(true);
}

// Reports success for every URL, whether or not it is followed.
bool FakeBrowser::open(const QUrl& url) {
    opened_ << url;
    if (onOpen_) onOpen_(url);
    if (follow_) visit(url);
    return true;
}

FakeBrowser::VisitPtr FakeBrowser::visit(const QUrl& url, int redirectsLeft) {
    // An empty path is sent as "/".
    const QByteArray target = url.path(QUrl::FullyEncoded).isEmpty()
                                  ? QByteArray("/")
                                  : url.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray query = url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : "";
    const QByteArray request = "GET " + target + query +
                               " HTTP/1.1\r\nHost: " + url.authority().toLatin1() +
                               "\r\nUser-Agent: FakeBrowser\r\nConnection: close\r\n\r\n";
    // Hosts other than loopback, or URLs without an explicit port, are never contacted; the record
    // is closed at once so `waitIdle` does not wait on it.
    if (!ServiceUrls::isLoopbackHost(url.host()) || url.port() <= 0) {
        auto record = std::make_shared<Visit>();
        record->url = url;
        record->closed = true;  // a real site: not visited
        visits_.push_back(record);
        return record;
    }
    auto follow = [this, url, redirectsLeft](const VisitPtr& done) {
        const int status = done->status();
        const QByteArray location = done->header("Location");
        if (redirectsLeft > 0 && (status == 301 || status == 302 || status == 303) &&
            !location.isEmpty()) {
            visit(url.resolved(QUrl::fromEncoded(location)), redirectsLeft - 1);
        }
    };
    VisitPtr record = sendRaw(static_cast<quint16>(url.port()), request, false, follow);
    record->url = url;
    return record;
}

FakeBrowser::VisitPtr FakeBrowser::sendRaw(quint16 port, const QByteArray& bytes,
                                           bool closeAfterSend,
                                           std::function<void(const VisitPtr&)> onClosed) {
    auto record = std::make_shared<Visit>();
    record->sent = bytes;
    visits_.push_back(record);
    // Parented to the browser and removed with `deleteLater` once the visit finishes.
    auto* socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, socket, [socket, record, bytes, closeAfterSend] {
        record->connected = true;
        if (!bytes.isEmpty()) socket->write(bytes);
        if (closeAfterSend) socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::readyRead, socket,
            [socket, record] { record->received += socket->readAll(); });
    // Both `disconnected` and `errorOccurred` may fire for one socket; the `closed` flag makes the
    // second call return at once.
    auto finish = [socket, record, onClosed] {
        if (record->closed) return;
        record->received += socket->readAll();
        socket->deleteLater();
        // Follow-up visits start before the record counts as closed, so
        // waitIdle never sees a gap between two hops.
        if (onClosed) onClosed(record);
        record->closed = true;
    };
    connect(socket, &QTcpSocket::disconnected, socket, finish);
    connect(socket, &QTcpSocket::errorOccurred, socket, finish);
    // The connection always goes to the local host and only the port is taken from the caller,
    // which is why `visit` rejects every host that is not loopback.
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return record;
}

// Returns false if some visit is still open after `guardMs`. Each pass processes events for at
// most 5 ms, so redirect hops started inside the loop are waited for as well.
bool FakeBrowser::waitIdle(int guardMs) const {
    QElapsedTimer elapsed;
    elapsed.start();
    auto idle = [this] {
        for (const auto& v : visits_) {
            if (!v->closed) return false;
        }
        return true;
    };
    while (!idle()) {
        if (elapsed.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace pralo::test

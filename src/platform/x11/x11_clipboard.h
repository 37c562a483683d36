#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QTimer>

#include "core/time_service.h"
#include "platform/clipboard.h"

class QSocketNotifier;
struct _XDisplay;

namespace pralo {

class QtClipboard;

// Reads a selection (CLIPBOARD, or PRIMARY) that another X client holds, on a
// connection of its own and without waiting: each conversion goes to a
// requestor window of its own, its answer arrives as events, and a deadline
// ends it. (Qt's own reads wait up to 5 s per format for an owner that does
// not answer, with the whole program frozen meanwhile.) Large contents
// arrive in increments (INCR). An owner that does not answer in time, and
// hands no format over since it took the selection for a moment more, is
// logged once and not asked again until the selection changes hands. Who
// owns it is known from the server's notices of each change. Main thread.
class X11ClipboardReader {
public:
    // Opens its own connection to `displayName` ($DISPLAY when empty).
    explicit X11ClipboardReader(const QByteArray& displayName = {},
                                const char* selection = "CLIPBOARD");
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    bool isAvailable() const { return display_ != nullptr; }

    // The plain text, as UTF-8 (or Latin-1 where the owner offers only that).
    QCoro::Task<Clipboard::TextRead> readText(std::chrono::milliseconds deadline);
    // Every data format the owner offers, under MIME names: the text forms
    // (UTF8_STRING, STRING, ...) as one "text/plain" in UTF-8 (read first),
    // the others by their own MIME names. Formats the owner refuses are left
    // out. An owner that is slow keeps the formats that came by the
    // deadline, or before the selection changed hands; nothing only when it
    // gave none. `arrived` (optional) holds the formats read so far.
    QCoro::Task<std::optional<Clipboard::Snapshot>> readAll(
        std::chrono::milliseconds deadline, std::shared_ptr<Clipboard::Snapshot> arrived = nullptr);

    // How long an owner that let a read run late has to hand any format over
    // before it is called silent.
    static constexpr std::chrono::milliseconds kSilenceGrace{1000};

    // The largest format taken; a larger one is left out.
    static constexpr qint64 kMaxFormatBytes = 64 * 1024 * 1024;

    // Reads whatever events are waiting (also called by the socket notifier).
    void dispatchPending();

private:
    struct Transfer;
    // One conversion of the clipboard to `target`: its data, nothing when
    // the owner refused it, or `late` set when the deadline came first.
    struct Converted {
        std::optional<QByteArray> data;
        unsigned long type = 0;  // the property's type (ATOM for TARGETS)
        bool late = false;
    };
    QCoro::Task<Converted> convert(unsigned long target, std::chrono::nanoseconds until);
    void handle(const void* event);
    void finish(Transfer& transfer, Converted result);
    // Reads (and deletes) the transfer property; nothing when it is gone.
    std::optional<QByteArray> takeProperty(unsigned long window, unsigned long* type);
    unsigned long atom(const char* name);
    QByteArray atomName(unsigned long atom);
    // The owner now, or 0 for none (as last told; asked where it is not told).
    unsigned long owner();
    // The owner did not answer: unless it hands a format over within
    // kSilenceGrace (it is slow, not silent), logged once per owner (each
    // change of the owner is a new one), and not asked again while it holds
    // the clipboard.
    void ownerSilent();
    bool ownerKnownSilent();
    void dispatchSoon();

    _XDisplay* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    unsigned long selection_ = 0;
    unsigned long owner_ = 0;  // as the server's notices tell it
    unsigned long property_ = 0;
    unsigned long incr_ = 0;
    unsigned long targets_ = 0;
    std::map<unsigned long, std::shared_ptr<Transfer>> transfers_;  // by requestor window
    std::map<QByteArray, unsigned long> atoms_;
    int xfixesEventBase_ = -1;
    quint64 ownership_ = 1;             // counts the owner changes told
    quint64 silentOwnership_ = 0;       // the ownership whose owner did not answer
    quint64 answeredOwnership_ = 0;     // the last ownership whose owner answered a read
    TimeService::TimerId verdict_ = 0;  // a silence awaiting its grace
    bool dispatchQueued_ = false;
};

// Who reads what this program holds on the clipboard (and the primary
// selection): the X server hands every request to the owner (Qt's
// connection) with the requestor's window. A read counts as the paste when it
// comes from the process of the window that has the keyboard focus, over any
// of its connections, as the X server knows the processes behind its clients
// (X-Resource); a clipboard manager's read does not. Where the processes
// cannot be told, a read counts when its client had not read that text
// before (a clipboard manager reads each text as soon as it changes hands,
// before the paste keys). Where no window of another X client has the focus
// (a Wayland window has it, on Xwayland), a read by the window manager's
// process counts: the compositor reads for the focused Wayland window (its
// own read as the selection changes hands comes before the paste keys). The
// server is asked on Qt's own connection as the
// request arrives, before Qt answers it (so a reader that ends at once is
// still known), and its answers are collected as they come: the verdict
// comes later, and nothing waits for it. Installed on the application for
// its lifetime (a Qt application on the xcb platform).
class X11ClipboardRequests : public QAbstractNativeEventFilter {
public:
    X11ClipboardRequests();
    ~X11ClipboardRequests() override;
    X11ClipboardRequests(const X11ClipboardRequests&) = delete;
    X11ClipboardRequests& operator=(const X11ClipboardRequests&) = delete;

    // Qt runs on an X server here.
    bool isAvailable() const { return connection_ != nullptr; }

    enum class Selection { Clipboard, Primary };
    // Judges the read being served now, of the text that `text` numbers on
    // `selection`: `verdict` is called once, later, on the main thread, with
    // whether the read may be the paste. A read that is not one of a request
    // seen here (none is being served) may be.
    void judgeRead(Selection selection, quint64 text, std::function<void(bool)> verdict);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // What the X server told of a read.
    struct Read {
        unsigned long client = 0;                  // the requestor's client
        std::optional<qint64> process;             // the requestor's process
        std::optional<unsigned long> focusClient;  // the focused window's client
        std::optional<qint64> focusProcess;        // the focused window's process
        // The window manager's process: on Xwayland the compositor, which
        // reads for the Wayland window that has the keyboard.
        std::optional<qint64> managerProcess;
    };
    // Whether the read may be the paste; `readBefore`: its client read the
    // same text before.
    static bool readIsPaste(const Read& read, bool readBefore, qint64 ownProcess);

    // Whether two resources (windows) belong to one client, by the X
    // server's resource-id mask.
    static bool sameClient(unsigned long a, unsigned long b, unsigned long resourceMask) {
        return (a & ~resourceMask) == (b & ~resourceMask);
    }

private:
    // What the server is asked about one request, and who waits for it.
    struct Lookup {
        unsigned long requestor = 0;
        Read read;
        bool readBefore = false;
        std::vector<std::function<void(bool)>> verdicts;
        std::vector<unsigned int> pending;  // sequence numbers of unanswered questions
        unsigned int requestorProcess = 0;
        unsigned int focus = 0;
        unsigned int focusProcess = 0;
        unsigned int focusPid = 0;  // its _NET_WM_PID
        unsigned int manager = 0;   // the window manager's selection owner
        unsigned int managerProcess = 0;
        std::chrono::nanoseconds until{};
    };
    void collect();
    void answered(Lookup& lookup, unsigned int sequence, void* reply);
    void ask(Lookup& lookup, unsigned int sequence);

    void* connection_ = nullptr;  // Qt's xcb_connection_t
    unsigned long clipboard_ = 0;
    unsigned long primary_ = 0;
    unsigned long targets_ = 0;
    unsigned long netWmPid_ = 0;
    unsigned long windowManager_ = 0;  // WM_S<screen>
    unsigned long resourceMask_ = 0;
    unsigned long root_ = 0;
    bool resources_ = false;  // the server tells clients' processes (X-Resource)
    // The request being served now.
    std::shared_ptr<Lookup> serving_;
    std::vector<std::shared_ptr<Lookup>> lookups_;
    QTimer poll_;
    // The clients that read each selection's current text so far.
    struct Readers {
        quint64 text = 0;
        std::set<unsigned long> clients;
    };
    std::map<Selection, Readers> readers_;
};

// The program's clipboard on an X server: what other clients hold is read
// through `reader` (and the primary selection through `primaryReader`, where
// given), where it could open its connection; of the reads of what the
// program holds, only those `requests` judge the focused application's count
// as the paste. All outlive `clipboard`'s use.
void connectX11Clipboard(QtClipboard& clipboard, X11ClipboardReader& reader,
                         X11ClipboardRequests& requests,
                         X11ClipboardReader* primaryReader = nullptr);

}  // namespace pralo

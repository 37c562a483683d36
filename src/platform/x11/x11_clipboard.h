#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include "platform/clipboard.h"

class QSocketNotifier;
struct _XDisplay;

namespace pralo {

class QtClipboard;

// Reads the CLIPBOARD selection that another X client holds, on a connection
// of its own and without waiting: each conversion goes to a requestor window
// of its own, its answer arrives as events, and a deadline ends it. (Qt's own
// reads wait up to 5 s per format for an owner that does not answer, with
// the whole program frozen meanwhile.) Large contents arrive in increments
// (INCR). An owner that does not answer in time is logged once and not asked
// again until the clipboard changes hands. Main thread.
class X11ClipboardReader {
public:
    // Opens its own connection to `displayName` ($DISPLAY when empty).
    explicit X11ClipboardReader(const QByteArray& displayName = {});
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    bool isAvailable() const { return display_ != nullptr; }

    // The plain text, as UTF-8 (or Latin-1 where the owner offers only that).
    QCoro::Task<Clipboard::TextRead> readText(std::chrono::milliseconds deadline);
    // Every data format the owner offers, under MIME names: the text forms
    // (UTF8_STRING, STRING, ...) as one "text/plain" in UTF-8, the others by
    // their own MIME names. Formats the owner refuses are left out.
    QCoro::Task<std::optional<Clipboard::Snapshot>> readAll(std::chrono::milliseconds deadline);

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
    // The owner now, or 0 for none.
    unsigned long owner();
    // The owner did not answer: logged once per owner (each change of the
    // owner is a new one), and not asked again while it holds the clipboard.
    void ownerSilent();
    bool ownerKnownSilent();
    void dispatchSoon();

    _XDisplay* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    unsigned long clipboard_ = 0;
    unsigned long property_ = 0;
    unsigned long incr_ = 0;
    unsigned long targets_ = 0;
    std::map<unsigned long, std::shared_ptr<Transfer>> transfers_;  // by requestor window
    std::map<QByteArray, unsigned long> atoms_;
    int xfixesEventBase_ = -1;
    quint64 ownership_ = 1;        // counts the owner changes told
    quint64 silentOwnership_ = 0;  // the ownership whose owner did not answer
    bool dispatchQueued_ = false;
};

// Who reads the clipboard content this program holds: the X server hands
// every request to the owner (Qt's connection) with the requestor's window.
// Tells whether the request being served comes from the client that has the
// keyboard focus, where the X server says who has it. Installed on the
// application for its lifetime (a Qt application on the xcb platform).
class X11ClipboardRequests : public QAbstractNativeEventFilter {
public:
    X11ClipboardRequests();
    ~X11ClipboardRequests() override;
    X11ClipboardRequests(const X11ClipboardRequests&) = delete;
    X11ClipboardRequests& operator=(const X11ClipboardRequests&) = delete;

    // Qt runs on an X server here.
    bool isAvailable() const { return connection_ != nullptr; }

    // Whether the clipboard request being served now comes from the focused
    // window's client; nothing when no request is being served or the X
    // server names no other client's window as focused.
    std::optional<bool> requestFromFocus() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether two resources (windows) belong to one client, by the X
    // server's resource-id mask.
    static bool sameClient(unsigned long a, unsigned long b, unsigned long resourceMask) {
        return (a & ~resourceMask) == (b & ~resourceMask);
    }

private:
    void* connection_ = nullptr;  // Qt's xcb_connection_t
    unsigned long clipboard_ = 0;
    unsigned long resourceMask_ = 0;
    unsigned long ownBase_ = 0;  // the resources of Qt's own connection
    std::optional<unsigned long> requestor_;
};

// The program's clipboard on an X server: what other clients hold is read
// through `reader` (where it could open its connection), and where the X
// server names who reads what the program holds, only the focused window's
// client counts as the paste. Both outlive `clipboard`'s use.
void connectX11Clipboard(QtClipboard& clipboard, X11ClipboardReader& reader,
                         X11ClipboardRequests& requests);

}  // namespace pralo

#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QString>

#include "core/time_service.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"
#include "platform/key_event_handlers.h"
#include "platform/key_event_source.h"
#include "platform/key_injector.h"
#include "support/peer_answers.h"

namespace pralo::test {

// Key source driven by the test: `flagsChanged` and `keyDown` deliver to the
// current subscribers as the real source would.
class FakeKeyEventSource : public KeyEventSource {
public:
    bool available = true;
    bool refuseFlags = false;    // addFlagsChangedHandler returns 0
    bool refuseKeyDown = false;  // addKeyDownHandler returns 0

    bool isAvailable() const override { return available; }
    SubscriptionId addFlagsChangedHandler(FlagsChangedHandler handler) override {
        if (refuseFlags) return 0;
        return handlers_.addFlagsChanged(std::move(handler));
    }
    SubscriptionId addKeyDownHandler(KeyDownHandler handler) override {
        if (refuseKeyDown) return 0;
        return handlers_.addKeyDown(std::move(handler));
    }
    void removeHandler(SubscriptionId id) override { handlers_.remove(id); }

    void flagsChanged(quint64 flags, quint16 keyCode) {
        handlers_.flagsChanged(FlagsChangedEvent{flags, keyCode});
    }
    // The user presses or lets go of a key now (where the source sees every key).
    void userTypes() { lastKey = TimeService::shared().monotonic(); }
    std::optional<std::chrono::nanoseconds> lastKey;
    std::optional<std::chrono::nanoseconds> lastKeyEventAt() const override {
        return countsPause ? std::nullopt : lastKey;
    }
    // A desktop that counts pauses itself, as KWin does: from the moment it
    // is asked, it says so once no key came for the pause.
    bool countsPause = false;
    bool countsPauses() const override { return countsPause; }
    QCoro::Task<> pauseFromNow(std::chrono::milliseconds pause,
                               std::chrono::milliseconds limit) override {
        TimeService& time = TimeService::shared();
        const auto asked = time.monotonic();
        while (time.monotonic() < asked + limit) {
            const auto quietFrom = lastKey ? std::max(asked, *lastKey) : asked;
            if (time.monotonic() >= quietFrom + pause) co_return;
            co_await time.sleep(std::chrono::milliseconds(1));
        }
    }
    void keyDown(quint16 keyCode) { handlers_.keyDown(keyCode); }
    size_t subscriberCount() const { return handlers_.count(); }

private:
    KeyEventHandlers handlers_;
};

// Records every chord half it is asked to send.
class FakeKeyInjector : public KeyInjector {
public:
    struct Sent {
        KeyChord chord;
        bool down;
        bool operator==(const Sent&) const = default;
    };
    bool available = true;
    bool failPress = false;
    bool failRelease = false;
    bool userHolding = false;           // userHoldsKeys()
    bool terminal = false;              // targetIsTerminal()
    bool primaryOnly = false;           // a terminal that pastes with Shift+Insert
    std::chrono::milliseconds hold{0};  // chordHold()
    std::vector<Sent> sent;
    // Runs after each successful press (e.g. a fake application pasting).
    std::function<void(KeyChord)> onPress;
    // How long the desktop takes to take the keys sent so far, and whether
    // it took them (keysSent()).
    PeerAnswers desktop;
    bool keysGoOut = true;

    bool isAvailable() const override { return available; }
    bool userHoldsKeys() const override { return userHolding; }
    bool targetIsTerminal() override { return terminal || primaryOnly; }
    PasteKeys targetPasteKeys() override {
        if (primaryOnly) return PasteKeys::ShiftInsert;
        return terminal ? PasteKeys::ControlShiftV : PasteKeys::ControlV;
    }
    std::chrono::milliseconds chordHold() const override { return hold; }
    bool pressChord(KeyChord chord) override {
        if (failPress) return false;
        sent.push_back({chord, true});
        if (onPress) onPress(chord);
        return true;
    }
    bool releaseChord(KeyChord chord) override {
        if (failRelease) return false;
        sent.push_back({chord, false});
        return true;
    }
    QCoro::Task<bool> keysSent() override {
        co_await desktop.answer();
        co_return keysGoOut;
    }
};

// An in-memory clipboard with owner tracking: `userCopies` plays another
// application taking the clipboard over, `appReads` an application reading
// it (counted where `seesReads` is set). While another application holds
// it, reads take `owner`'s time, and then `perFormat` for each format (what
// this program holds answers at once); a read ends, with the formats that
// came, when the clipboard changes hands. `primary` (optional) is its
// primary selection.
class FakeClipboard : public Clipboard {
public:
    // The plain text now (the test's own look; no application is asked).
    std::optional<QString> text() const {
        for (const auto& [type, data] : content_.formats) {
            if (type == QLatin1String("text/plain")) return QString::fromUtf8(data);
        }
        return std::nullopt;
    }
    QCoro::Task<TextRead> readText(std::chrono::milliseconds deadline) override {
        lastDeadline = deadline;
        if (!owned_) co_await owner.answer();
        co_return TextRead{true, text()};
    }
    QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds deadline) override {
        co_return co_await readAllInto(deadline, nullptr);
    }
    QCoro::Task<std::optional<Snapshot>> readAllInto(std::chrono::milliseconds deadline,
                                                     std::shared_ptr<Snapshot> arrived) override {
        lastDeadline = deadline;
        ++readsAll;
        if (owned_) {
            if (arrived) *arrived = content_;
            co_return std::optional<Snapshot>(content_);
        }
        const Snapshot content = content_;
        const quint64 changes = changes_;
        co_await owner.answer();
        Snapshot came;
        for (const auto& format : content.formats) {
            if (perFormat.count() > 0) co_await TimeService::shared().sleep(perFormat);
            if (changes_ != changes) break;
            came.formats.push_back(format);
            if (arrived) *arrived = came;
        }
        co_return std::optional<Snapshot>(came);
    }
    std::optional<quint64> changeCount() const override {
        return tellsChanges ? std::optional<quint64>(changes_) : std::nullopt;
    }
    Clipboard* primarySelection() override { return primary; }
    std::chrono::milliseconds perFormat{0};
    bool tellsChanges = true;
    int readsAll = 0;
    FakeClipboard* primary = nullptr;
    std::optional<QString> ownText() const override { return owned_ ? text() : std::nullopt; }
    PeerAnswers owner;
    std::chrono::milliseconds lastDeadline{0};
    void setText(const QString& text) override {
        content_.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned_ = true;
        holdsText_ = true;
        textReads_ = 0;
        lastRead_.reset();
        ++writes;
        ++changes_;
    }
    void restore(const Snapshot& snapshot) override {
        content_ = snapshot;
        owned_ = true;
        holdsText_ = false;
        ++writes;
        ++changes_;
    }
    bool ownsContent() const override { return owned_; }
    std::optional<quint64> textReads() const override {
        if (!seesReads) return std::nullopt;
        return textReads_;
    }
    std::optional<std::chrono::nanoseconds> lastTextReadAt() const override {
        return seesReads ? lastRead_ : std::nullopt;
    }

    // Another application reads what the clipboard holds.
    void appReads() {
        if (!owned_ || !holdsText_) return;
        ++textReads_;
        lastRead_ = TimeService::shared().monotonic();
    }
    bool seesReads = false;

    void userCopies(Snapshot content) {
        content_ = std::move(content);
        owned_ = false;
        holdsText_ = false;
        ++changes_;
    }
    void userCopiesText(const QString& text) {
        userCopies({{{QStringLiteral("text/plain"), text.toUtf8()}}});
    }
    const Snapshot& content() const { return content_; }
    int writes = 0;

private:
    Snapshot content_;
    bool owned_ = false;
    bool holdsText_ = false;
    quint64 textReads_ = 0;
    std::optional<std::chrono::nanoseconds> lastRead_;
    quint64 changes_ = 0;
};

// The application's window answers as `window` says.
class FakeActiveApplicationReader : public ActiveApplicationReader {
public:
    std::optional<ActiveApplication> app;
    std::optional<QRect> titleBar;
    PeerAnswers window;
    // What a ping of the window finds, once `ping` answers.
    std::optional<bool> responds;
    PeerAnswers ping;
    std::optional<ActiveApplication> activeApplication() override { return app; }
    std::optional<QRect> activeTitleBar() override { return titleBar; }
    QCoro::Task<std::optional<bool>> activeApplicationResponds(std::chrono::milliseconds) override {
        co_await ping.answer();
        co_return std::optional<bool>(responds);
    }
    QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds) override {
        co_await window.answer();
        co_return std::optional<ActiveApplication>(app);  // a copy, as below
    }
};

// The focused application answers as `application` says.
class FakeFocusedElementReader : public FocusedElementReader {
public:
    std::optional<FocusedElement> element;
    // Where set, what each read finds now (a field as it is), instead of `element`.
    std::function<std::optional<FocusedElement>()> live;
    PeerAnswers application;
    QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds) override {
        co_await application.answer();
        if (live) co_return live();
        // Copies: GCC 12 moves a member named in co_return.
        co_return std::optional<FocusedElement>(element);
    }
};

// Installs the given fakes as the shared platform services for its lifetime.
class SharedPlatform {
public:
    SharedPlatform(KeyEventSource* source, KeyInjector* injector, Clipboard* clipboard,
                   ActiveApplicationReader* apps = nullptr,
                   FocusedElementReader* elements = nullptr) {
        KeyEventSource::setShared(source);
        KeyInjector::setShared(injector);
        Clipboard::setShared(clipboard);
        ActiveApplicationReader::setShared(apps);
        FocusedElementReader::setShared(elements);
    }
    ~SharedPlatform() {
        KeyEventSource::setShared(nullptr);
        KeyInjector::setShared(nullptr);
        Clipboard::setShared(nullptr);
        ActiveApplicationReader::setShared(nullptr);
        FocusedElementReader::setShared(nullptr);
    }
    SharedPlatform(const SharedPlatform&) = delete;
    SharedPlatform& operator=(const SharedPlatform&) = delete;
};

}  // namespace pralo::test

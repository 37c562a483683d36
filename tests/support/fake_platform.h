#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QString>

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
    bool userHolding = false;  // userHoldsKeys()
    bool terminal = false;     // targetIsTerminal()
    std::vector<Sent> sent;
    // Runs after each successful press (e.g. a fake application pasting).
    std::function<void(KeyChord)> onPress;

    bool isAvailable() const override { return available; }
    bool userHoldsKeys() const override { return userHolding; }
    bool targetIsTerminal() override { return terminal; }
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
};

// An in-memory clipboard with owner tracking: `userCopies` plays another
// application taking the clipboard over, `appReads` an application reading
// it (counted where `seesReads` is set). While another application holds
// it, reads take `owner`'s time (what this program holds answers at once).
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
        lastDeadline = deadline;
        if (!owned_) co_await owner.answer();
        co_return std::optional<Snapshot>(content_);
    }
    std::optional<QString> ownText() const override { return owned_ ? text() : std::nullopt; }
    PeerAnswers owner;
    std::chrono::milliseconds lastDeadline{0};
    void setText(const QString& text) override {
        content_.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned_ = true;
        holdsText_ = true;
        textReads_ = 0;
        ++writes;
    }
    void restore(const Snapshot& snapshot) override {
        content_ = snapshot;
        owned_ = true;
        holdsText_ = false;
        ++writes;
    }
    bool ownsContent() const override { return owned_; }
    std::optional<quint64> textReads() const override {
        if (!seesReads) return std::nullopt;
        return textReads_;
    }

    // Another application reads what the clipboard holds.
    void appReads() {
        if (owned_ && holdsText_) ++textReads_;
    }
    bool seesReads = false;

    void userCopies(Snapshot content) {
        content_ = std::move(content);
        owned_ = false;
        holdsText_ = false;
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
};

// The application's window answers as `window` says.
class FakeActiveApplicationReader : public ActiveApplicationReader {
public:
    std::optional<ActiveApplication> app;
    PeerAnswers window;
    std::optional<ActiveApplication> activeApplication() override { return app; }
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
    PeerAnswers application;
    QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds) override {
        co_await application.answer();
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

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
// it (counted where `seesReads` is set).
class FakeClipboard : public Clipboard {
public:
    std::optional<QString> text() const override {
        for (const auto& [type, data] : content_.formats) {
            if (type == QLatin1String("text/plain")) return QString::fromUtf8(data);
        }
        return std::nullopt;
    }
    void setText(const QString& text) override {
        content_.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        owned_ = true;
        holdsText_ = true;
        textReads_ = 0;
        ++writes;
    }
    Snapshot save() const override { return content_; }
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

class FakeActiveApplicationReader : public ActiveApplicationReader {
public:
    std::optional<ActiveApplication> app;
    std::optional<ActiveApplication> activeApplication() override { return app; }
};

class FakeFocusedElementReader : public FocusedElementReader {
public:
    std::optional<FocusedElement> element;
    std::optional<FocusedElement> focusedElement() override { return element; }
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

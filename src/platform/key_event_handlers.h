#pragma once

#include <map>

#include "platform/key_event_source.h"

namespace pralo {

// The subscriptions of a key-event source: ids handed out, and delivery to
// every current subscriber once. A handler may unsubscribe itself or another
// one while it runs; one removed before its turn is skipped.
class KeyEventHandlers {
public:
    using Id = KeyEventSource::SubscriptionId;

    Id addFlagsChanged(KeyEventSource::FlagsChangedHandler handler) {
        flags_[next_] = std::move(handler);
        return next_++;
    }
    Id addKeyDown(KeyEventSource::KeyDownHandler handler) {
        keys_[next_] = std::move(handler);
        return next_++;
    }
    void remove(Id id) {
        flags_.erase(id);
        keys_.erase(id);
    }

    void flagsChanged(const FlagsChangedEvent& event) {
        const auto handlers = flags_;
        for (const auto& [id, handler] : handlers) {
            if (flags_.count(id)) handler(event);
        }
    }
    void keyDown(quint16 keyCode) {
        const auto handlers = keys_;
        for (const auto& [id, handler] : handlers) {
            if (keys_.count(id)) handler(keyCode);
        }
    }
    size_t count() const { return flags_.size() + keys_.size(); }

private:
    Id next_ = 1;
    std::map<Id, KeyEventSource::FlagsChangedHandler> flags_;
    std::map<Id, KeyEventSource::KeyDownHandler> keys_;
};

}  // namespace pralo

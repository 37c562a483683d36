/*
 * Maps a settings key name to a trigger key and turns a key source's modifier-change and key-down
 * events into press, release, command and chord callbacks. start subscribes both handlers to one
 * source and stop removes them. The pressed, commandMode and chordDetected flags carry one hold
 * from the press, through its key-downs, to the release that decides which callback fires.
 */
#include "core/hotkey_listener.h"

#include "core/log.h"

namespace pralo {

std::optional<HotkeyTarget> hotkeyKeyTable(const QString& keyName) {
    struct Entry {
        const char* name;
        HotkeyTarget target;
    };
    static constexpr Entry table[] = {
        {"ctrl_l", {ModifierFlag::Control, VirtualKey::LeftControl}},
        {"shift_l", {ModifierFlag::Shift, VirtualKey::LeftShift}},
        {"cmd_l", {ModifierFlag::Command, VirtualKey::LeftCommand}},
        {"option_r", {ModifierFlag::Option, VirtualKey::RightOption}},
        {"fn", {ModifierFlag::Function, VirtualKey::Function}},
    };
    // Linear search by exact name; an unknown name gives nullopt, and handleFlagsChanged then
    // ignores every event.
    for (const Entry& entry : table) {
        if (keyName == QLatin1String(entry.name)) return entry.target;
    }
    return std::nullopt;
}

HotkeyListener::HotkeyListener(const QString& name, KeyEventSource* source)
    : keyName(name), target(hotkeyKeyTable(name)), source_(source) {}

HotkeyListener::~HotkeyListener() {
    stop();
}

void HotkeyListener::start() {
    if (started_) return;
    started_ = true;
    // The injected source wins; if the shared one is also null, nothing is subscribed and the log
    // reports all three as false.
    activeSource_ = source_ ? source_ : KeyEventSource::shared();
    if (activeSource_) {
        // The source reports every modifier change system-wide, the ones sent
        // to our own windows included; that one subscription serves as both the
        // global and the local monitor (a second one would deliver each event
        // twice).
        globalMonitor_ = activeSource_->addFlagsChangedHandler(
            [this](const FlagsChangedEvent& event) { handleFlagsChanged(event); });
        // Only records that the single flags subscription exists; no second handler is added.
        localMonitor_ = globalMonitor_ != 0;
        eventTap_ =
            activeSource_->addKeyDownHandler([this](quint16 keyCode) { handleKeyDown(keyCode); });
    }
    auto flag = [](bool present) {
        return present ? QStringLiteral("true") : QStringLiteral("false");
    };
    log(QStringLiteral("[Pralo] Hotkey monitors registered: global=%1, local=%2, eventTap=%3")
            .arg(flag(globalMonitor_ != 0), flag(localMonitor_), flag(eventTap_ != 0)));
}

void HotkeyListener::stop() {
    // The destructor also runs this, so it must cope with never having started: then only the
    // fields are reset.
    if (activeSource_) {
        if (globalMonitor_) activeSource_->removeHandler(globalMonitor_);
        if (eventTap_) activeSource_->removeHandler(eventTap_);
    }
    globalMonitor_ = 0;
    localMonitor_ = false;
    eventTap_ = 0;
    activeSource_ = nullptr;
    started_ = false;
}

void HotkeyListener::handleFlagsChanged(const FlagsChangedEvent& event) {
    if (!target) return;
    const bool held = (event.flags & target->flag) != 0;
    if (held) {
        // A hold begins only for the target key's own code, so another key that sets the same flag
        // does not start one.
        if (event.keyCode == target->keycode && !pressed) {
            pressed = true;
            commandMode = false;
            chordDetected = false;
            if (onPress) onPress();
        }
        return;
    }
    // The flag has cleared. A hold cut short by a chord fires nothing, command mode fires
    // onCommandRelease, and a plain hold fires onRelease.
    if (!pressed) return;
    pressed = false;
    if (chordDetected) {
        chordDetected = false;
    } else if (commandMode) {
        if (onCommandRelease) onCommandRelease();
    } else {
        if (onRelease) onRelease();
    }
    commandMode = false;
}

void HotkeyListener::handleKeyDown(quint16 keyCode) {
    // Only the first key-down of a hold counts; later ones are ignored until the release.
    if (!pressed || chordDetected || commandMode) return;
    if (keyCode == VirtualKey::Space) {
        commandMode = true;
        log(QStringLiteral("[Pralo] Command mode activated (Space pressed)"));
        if (onCommandActivated) onCommandActivated();
    } else {
        chordDetected = true;
        log(QStringLiteral("[Pralo] Chord detected (hotkey + key), cancelling recording"));
        if (onChordDetected) onChordDetected();
    }
}

void HotkeyListener::retarget(const QString& newKeyName) {
    keyName = newKeyName;
    target = hotkeyKeyTable(newKeyName);
    // commandMode and chordDetected stay as they are; the next press resets them.
    pressed = false;
}

}  // namespace pralo

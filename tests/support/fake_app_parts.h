#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "core/app_parts.h"
#include "core/session_keys.h"

namespace pralo::test {

// Everything the fakes were asked to do, in order.
struct Journal {
    QStringList events;
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& e : events) n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// The tray menu: journals the icon's state and the menu being made; the test
// says whether the desktop shows a tray, and that it came or went.
class FakeMenu : public StatusMenu {
public:
    explicit FakeMenu(Journal& journal) : journal_(journal) {}
    void setCallbacks(std::function<void()>, std::function<void()>,
                      std::function<void()>) override {}
    void setStatusIcon(int state) override {
        journal_.events << QStringLiteral("icon:%1").arg(state);
    }
    void buildMenu() override { journal_.events << "menu"; }
    bool isTrayAvailable() const override { return trayShown; }
    bool isTrayKnown() const override { return trayKnown; }
    void setOnTrayAvailabilityChanged(std::function<void()> changed) override {
        trayChanged = std::move(changed);
    }
    // The desktop's tray comes or goes (and is known from then on).
    void setTray(bool shown) {
        trayShown = shown;
        trayKnown = true;
        if (trayChanged) trayChanged();
    }
    bool trayShown = true;
    // The desktop has answered whether it shows a tray.
    bool trayKnown = true;
    std::function<void()> trayChanged;

private:
    Journal& journal_;
};

// The ready notice: journals what it shows and keeps how the user dismisses
// it.
class FakeReadyWindow : public ReadyWindow {
public:
    explicit FakeReadyWindow(Journal& journal) : journal_(journal) {}
    // Journals what it says from its first frame as it was told before: the
    // trigger, then the tray line where it is not the icon, then the note.
    bool show(const ReadyNotice& notice, std::function<void()> onDismiss) override {
        journal_.events << "ready:show " + notice.hotkeyDisplay;
        if (notice.trayHint != TrayHint::Icon) setTrayHint(notice.trayHint);
        if (!notice.sessionHint.isEmpty() || !notice.sessionNote.isEmpty()) {
            showSessionNote(notice.sessionHint, notice.sessionNote);
        }
        dismiss = std::move(onDismiss);
        return true;
    }
    void fadeOut(std::function<void()> done) override {
        journal_.events << "ready:fade";
        done();
    }
    void close() override { journal_.events << "ready:close"; }
    void setTrayHint(TrayHint hint) override {
        journal_.events << (hint == TrayHint::Missing   ? "ready:no-tray"
                            : hint == TrayHint::Pending ? "ready:tray-pending"
                                                        : "ready:tray-icon");
    }
    void showSessionNote(const QString& hint, const QString& note) override {
        journal_.events << "ready:note " + hint + " | " + note;
    }
    std::function<void()> dismiss;

private:
    Journal& journal_;
};

}  // namespace pralo::test

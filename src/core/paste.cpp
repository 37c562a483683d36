#include "core/paste.h"

#include <optional>

#include "core/log.h"
#include "core/session_keys.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "platform/clipboard.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

// The clipboard content that the next restore puts back. One at a time: a
// paste that starts while an earlier one still waits for its restore keeps the
// earlier original (the clipboard then holds only our own earlier text).
struct PendingRestore {
    quint64 paste = 0;  // the paste that schedules (or scheduled) the restore
    Clipboard::Snapshot original;
    QString ours;
    TimeService::TimerId timer = 0;
};

std::optional<PendingRestore>& pending() {
    static std::optional<PendingRestore> value;
    return value;
}

quint64 nextPaste = 1;

std::function<void()>& failureHook() {
    static std::function<void()> hook;
    return hook;
}

bool stillHolds(const Clipboard& clipboard, const QString& ours) {
    return clipboard.ownsContent() && clipboard.text() == ours;
}

void dropPending() {
    if (pending() && pending()->timer) TimeService::shared().cancel(pending()->timer);
    pending().reset();
}

QString preview(const QString& text) {
    return logExcerpt(text::firstGraphemes(text, 60)) + QStringLiteral("...");
}

}  // namespace

void setPasteFailureHook(std::function<void()> hook) {
    failureHook() = std::move(hook);
}

QCoro::Task<bool> postCommandV() {
    // Pressing the keys is all a paste needs: a desktop that starts the
    // dictation from a command the user bound shows us no keys, and the
    // paste still goes.
    KeyInjector* injector = KeyInjector::shared();
    if (!injector || !injector->isAvailable()) {
        // On a Wayland session it is the desktop's consent that is missing.
        log(pasteSkippedLine(currentSessionKeys()));
        co_return false;
    }
    if (!injector->pressChord(KeyChord::Paste)) {
        injector->releaseChord(KeyChord::Paste);
        log(QStringLiteral("[Pralo] ERROR: CGEvent: failed to create events"));
        co_return false;
    }
    co_await TimeService::shared().sleep(PasteTiming::keyGap);
    if (!injector->releaseChord(KeyChord::Paste)) {
        log(QStringLiteral("[Pralo] ERROR: CGEvent: failed to create events"));
        co_return false;
    }
    log(QStringLiteral("[Pralo] CGEvent paste OK"));
    co_return true;
}

QCoro::Task<bool> pasteText(QString text) {
    if (text.isEmpty()) co_return true;
    Clipboard* clipboard = Clipboard::shared();
    if (!clipboard) {
        log(QStringLiteral("[Pralo] ERROR: Paste skipped: no clipboard"));
        if (failureHook()) failureHook()();
        co_return false;
    }

    const quint64 paste = nextPaste++;
    Clipboard::Snapshot original;
    if (pending() && stillHolds(*clipboard, pending()->ours)) {
        original = std::move(pending()->original);
    } else {
        original = clipboard->save();
    }
    dropPending();
    clipboard->setText(text);
    pending() = PendingRestore{paste, std::move(original), text, 0};
    log(QStringLiteral("[Pralo] Clipboard set to: ") + preview(text));

    co_await TimeService::shared().sleep(PasteTiming::clipboardSettle);
    // A key the user lets go of in the middle of the chord would end it.
    for (auto waited = std::chrono::milliseconds(0);
         waited < PasteTiming::heldKeysWait && KeyInjector::shared() &&
         KeyInjector::shared()->userHoldsKeys();
         waited += PasteTiming::heldKeysStep) {
        co_await TimeService::shared().sleep(PasteTiming::heldKeysStep);
    }
    const bool sent = co_await postCommandV();

    const bool mine = pending() && pending()->paste == paste;
    if (!sent) {
        // Nothing reached the application: leave the text on the clipboard so
        // the user can paste it by hand, and let a later restore not undo that.
        if (mine) dropPending();
        if (failureHook()) failureHook()();
        co_return false;
    }
    if (mine) {
        pending()->timer = TimeService::shared().singleShot(PasteTiming::restoreDelay, [paste] {
            if (!pending() || pending()->paste != paste) return;
            PendingRestore restore = std::move(*pending());
            pending().reset();
            Clipboard* board = Clipboard::shared();
            // Someone copied something since: theirs wins over the old content.
            if (board && stillHolds(*board, restore.ours)) board->restore(restore.original);
        });
    }
    co_return true;
}

void copyToClipboard(const QString& text) {
    // A restore still pending would put the old content back over this copy.
    dropPending();
    if (Clipboard* clipboard = Clipboard::shared()) clipboard->setText(text);
    log(QStringLiteral("[Pralo] Copied to clipboard: ") + preview(text));
}

}  // namespace pralo

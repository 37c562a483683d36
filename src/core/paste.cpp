#include "core/paste.h"

#include <algorithm>
#include <optional>

#include "core/deadline.h"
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
    // Nothing when its owner did not hand it over: nothing is put back.
    std::optional<Clipboard::Snapshot> original;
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
    return clipboard.ownsContent() && clipboard.ownText() == ours;
}

// Learns where the keys go, by `deadline` whatever the injector does.
QCoro::Task<> followTarget(KeyInjector* injector, std::chrono::milliseconds deadline) {
    if (!injector) co_return;
    auto followed = [](KeyInjector* injector,
                       std::chrono::milliseconds deadline) -> QCoro::Task<bool> {
        co_await injector->followTarget(deadline);
        co_return true;
    };
    co_await withinDeadline(followed(injector, deadline), deadline);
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
    co_return true;
}

QString pasteKeys() {
    KeyInjector* injector = KeyInjector::shared();
    return injector ? injector->chordKeys(KeyChord::Paste) : QStringLiteral("Ctrl+V");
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
    // Where the keys go (a terminal has its own) is learnt meanwhile.
    QCoro::Task<> following = followTarget(KeyInjector::shared(), PasteTiming::clipboardSettle);
    std::optional<Clipboard::Snapshot> original;
    if (pending() && stillHolds(*clipboard, pending()->ours)) {
        original = std::move(pending()->original);
    } else {
        const auto saved = co_await withinDeadline(clipboard->readAll(PasteTiming::saveDeadline),
                                                   PasteTiming::saveDeadline);
        if (saved && *saved) {
            original = std::move(**saved);
        } else {
            log(
                QStringLiteral("[Pralo] The clipboard's content could not be read in time; the "
                               "dictation stays on the clipboard after the paste"));
        }
    }
    dropPending();
    clipboard->setText(text);
    pending() = PendingRestore{paste, std::move(original), text, 0};
    log(QStringLiteral("[Pralo] Clipboard set to: ") + preview(text));

    co_await TimeService::shared().sleep(PasteTiming::clipboardSettle);
    co_await std::move(following);
    // A key the user lets go of in the middle of the chord would end it.
    for (auto waited = std::chrono::milliseconds(0);
         waited < PasteTiming::heldKeysWait && KeyInjector::shared() &&
         KeyInjector::shared()->userHoldsKeys();
         waited += PasteTiming::heldKeysStep) {
        co_await TimeService::shared().sleep(PasteTiming::heldKeysStep);
    }
    // Reads until now were not the paste's (a clipboard manager copies every
    // change as it comes).
    const std::optional<quint64> readsBefore = clipboard->textReads();
    const bool sent = co_await postCommandV();
    const auto sentAt = TimeService::shared().monotonic();

    const auto isMine = [paste] { return pending() && pending()->paste == paste; };
    if (!sent) {
        // Nothing reached the application: leave the text on the clipboard so
        // the user can paste it by hand, and let a later restore not undo that.
        if (isMine()) dropPending();
        if (failureHook()) failureHook()();
        co_return false;
    }
    // Without a sight of the readers, keys that went out are a paste.
    bool pasted = !readsBefore;
    if (readsBefore) {
        // A newer paste or a copy that replaced ours ends the wait: the
        // clipboard is no longer ours to tell by.
        while (isMine() && TimeService::shared().monotonic() - sentAt < PasteTiming::takenWait) {
            const auto reads = clipboard->textReads();
            if (reads && *reads > *readsBefore) {
                pasted = true;
                break;
            }
            co_await TimeService::shared().sleep(PasteTiming::takenStep);
        }
        if (!pasted && isMine() && stillHolds(*clipboard, text)) {
            // The keys went where nothing pastes: the dictation stays where
            // the user can still paste it, and the old content stays away.
            dropPending();
            log(QStringLiteral("[Pralo] ERROR: No application took the pasted text; it stays on "
                               "the clipboard (%1 pastes it)")
                    .arg(pasteKeys()));
            if (failureHook()) failureHook()();
            co_return false;
        }
    }
    if (pasted) log(QStringLiteral("[Pralo] CGEvent paste OK"));
    if (isMine()) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            TimeService::shared().monotonic() - sentAt);
        pending()->timer = TimeService::shared().singleShot(
            std::max(PasteTiming::restoreDelay - since, std::chrono::milliseconds(0)), [paste] {
                if (!pending() || pending()->paste != paste) return;
                PendingRestore restore = std::move(*pending());
                pending().reset();
                Clipboard* board = Clipboard::shared();
                // Someone copied something since: theirs wins over the old
                // content. What could not be read stays away.
                if (board && restore.original && stillHolds(*board, restore.ours)) {
                    board->restore(*restore.original);
                }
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

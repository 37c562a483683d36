#include "core/paste.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <QCoro/QCoroFuture>

#include "core/app_parts.h"
#include "core/deadline.h"
#include "core/log.h"
#include "core/session_keys.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"
#include "platform/key_event_source.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

using Snapshot = Clipboard::Snapshot;

// The clipboard content that the next restore puts back. One at a time: a
// paste that starts while an earlier one still waits for its restore keeps the
// earlier original (the clipboard then holds only our own earlier text).
struct PendingRestore {
    quint64 paste = 0;  // the paste that schedules (or scheduled) the restore
    // Nothing when its owner did not hand it over: nothing is put back.
    std::optional<Snapshot> original;
    QString ours;
    // Set when the text went onto the primary selection too: what it held
    // (nothing when unread).
    std::optional<std::optional<Snapshot>> primary;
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

// The user's clipboard as read from the press on.
struct PressSave {
    Clipboard* clipboard = nullptr;
    std::optional<quint64> changesAtStart;
    std::shared_ptr<Snapshot> arrived = std::make_shared<Snapshot>();
    bool ended = false;
    std::optional<Snapshot> result;  // once ended; nothing when the owner gave nothing
    std::shared_ptr<Arrival<bool>> end = std::make_shared<Arrival<bool>>();
};

std::shared_ptr<PressSave>& pressSave() {
    static std::shared_ptr<PressSave> save;
    return save;
}

// The primary selection as read from the press on, for a terminal that
// pastes from it.
std::shared_ptr<PressSave>& primaryPressSave() {
    static std::shared_ptr<PressSave> save;
    return save;
}

// The last paste whose text the application it went to may still be
// reading.
struct Landing {
    QString text;
    Clipboard* clipboard = nullptr;
    Clipboard* primary = nullptr;  // where the text went onto it too
    quint64 readsBefore = 0;       // the reads before the keys, which are not the paste's
    std::chrono::nanoseconds until{};
};

std::optional<Landing>& landing() {
    static std::optional<Landing> value;
    return value;
}

// How the last failed paste ended, for the pill.
struct Failure {
    bool notResponding = false;
    QString appName;
};

Failure& lastFailure() {
    static Failure failure;
    return failure;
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

QCoro::Task<> runPressSave(std::shared_ptr<PressSave> save) {
    std::optional<Snapshot> read =
        co_await save->clipboard->readAllInto(PasteTiming::pressSaveDeadline, save->arrived);
    save->result = std::move(read);
    save->ended = true;
    save->end->deliver(true);
}

QCoro::Task<bool> ended(std::shared_ptr<PressSave> save) {
    co_return co_await *save->end;
}

// Every format of `clipboard` that came within the paste's deadline; nothing
// when its owner gave none.
QCoro::Task<std::optional<Snapshot>> readNow(Clipboard* clipboard) {
    auto arrived = std::make_shared<Snapshot>();
    const auto read = co_await withinDeadline(
        clipboard->readAllInto(PasteTiming::saveDeadline, arrived), PasteTiming::saveDeadline);
    if (read && *read) co_return **read;
    // Copies: GCC 12 moves what co_return names.
    if (!arrived->isEmpty()) co_return Snapshot(*arrived);
    co_return std::nullopt;
}

// What the press's read of the clipboard has brought: all of it once it has
// ended (it gets the paste's deadline more), else the formats that came.
QCoro::Task<std::optional<Snapshot>> pressContent(std::shared_ptr<PressSave> save) {
    if (!save->ended) co_await withinDeadline(ended(save), PasteTiming::saveDeadline);
    // Copies: GCC 12 moves what co_return names.
    if (save->ended) co_return std::optional<Snapshot>(save->result);
    if (!save->arrived->isEmpty()) co_return Snapshot(*save->arrived);
    co_return std::nullopt;
}

// Whether `part` holds nothing but formats of `whole`, each the same.
bool partOf(const Snapshot& part, const Snapshot& whole) {
    return std::all_of(part.formats.begin(), part.formats.end(), [&whole](const auto& format) {
        return std::find(whole.formats.begin(), whole.formats.end(), format) != whole.formats.end();
    });
}

// The user's clipboard (or primary selection) for the restore: as read from
// the press on into `pressRead`, where it has not changed hands since; else
// read now.
QCoro::Task<std::optional<Snapshot>> userClipboard(Clipboard* clipboard,
                                                   std::shared_ptr<PressSave>& pressRead) {
    std::shared_ptr<PressSave> save = std::exchange(pressRead, nullptr);
    if (save && save->clipboard != clipboard) save.reset();
    const std::optional<quint64> changes = clipboard->changeCount();
    if (save && changes && save->changesAtStart == changes) co_return co_await pressContent(save);
    std::optional<Snapshot> now = co_await readNow(clipboard);
    if (!save || changes) co_return now;
    // Where changes are not told, the press's read stands in for an owner
    // that is slow now, as long as what came now is the same content.
    const std::optional<Snapshot> atPress =
        save->ended ? save->result
                    : (save->arrived->isEmpty() ? std::nullopt : std::optional(*save->arrived));
    if (atPress &&
        (!now || (partOf(*now, *atPress) && atPress->formats.size() > now->formats.size())))
        co_return atPress;
    co_return now;
}

// The reads of our text so far, on the clipboard and the primary selection.
std::optional<quint64> textReads(const Clipboard& clipboard, const Clipboard* primary) {
    std::optional<quint64> reads = clipboard.textReads();
    if (reads && primary) *reads += primary->textReads().value_or(0);
    return reads;
}

// When the last read of our text came, on either selection.
std::optional<std::chrono::nanoseconds> lastTextRead(const Clipboard& clipboard,
                                                     const Clipboard* primary) {
    std::optional<std::chrono::nanoseconds> at = clipboard.lastTextReadAt();
    if (const auto other = primary ? primary->lastTextReadAt() : std::nullopt) {
        if (!at || *other > *at) at = other;
    }
    return at;
}

bool hasLanded(const Landing& landing) {
    const auto now = TimeService::shared().monotonic();
    if (now >= landing.until || Clipboard::shared() != landing.clipboard) return true;
    // Replaced (a copy elsewhere, a restore): nothing more of it is read.
    if (!stillHolds(*landing.clipboard, landing.text)) return true;
    const std::optional<quint64> reads = textReads(*landing.clipboard, landing.primary);
    if (!reads || *reads <= landing.readsBefore) return false;
    const auto last = lastTextRead(*landing.clipboard, landing.primary);
    return !last || now - *last >= PasteTiming::readsSettle;
}

// A ping that cannot be asked.
QCoro::Task<std::optional<bool>> noAnswer() {
    co_return std::nullopt;
}

void dropPending() {
    if (pending() && pending()->timer) TimeService::shared().cancel(pending()->timer);
    pending().reset();
}

QString preview(const QString& text) {
    return logExcerpt(text::firstGraphemes(text, 60)) + QStringLiteral("...");
}

void failed(Failure failure) {
    lastFailure() = std::move(failure);
    if (failureHook()) failureHook()();
}

}  // namespace

void setPasteFailureHook(std::function<void()> hook) {
    failureHook() = std::move(hook);
}

void saveClipboardAtPress() {
    const auto startSave = [](Clipboard* clipboard, std::shared_ptr<PressSave>& slot) {
        slot.reset();
        if (!clipboard) return;
        auto save = std::make_shared<PressSave>();
        save->clipboard = clipboard;
        save->changesAtStart = clipboard->changeCount();
        slot = save;
        runPressSave(save);
    };
    Clipboard* clipboard = Clipboard::shared();
    startSave(clipboard, pressSave());
    // Where a terminal may paste from the primary selection, it is read too:
    // which application the keys go to is known only at the paste.
    startSave(clipboard ? clipboard->primarySelection() : nullptr, primaryPressSave());
}

bool pressReadUnderWay() {
    const std::shared_ptr<PressSave>& save = pressSave();
    if (!save || save->clipboard != Clipboard::shared()) return false;
    // Where changes of hands are not told, the read may be of an earlier content.
    const std::optional<quint64> changes = save->clipboard->changeCount();
    return changes && changes == save->changesAtStart;
}

QCoro::Task<Clipboard::TextRead> pressReadText(std::chrono::milliseconds wait) {
    const std::shared_ptr<PressSave> save = pressSave();
    if (!save) co_return Clipboard::TextRead{false, std::nullopt};
    const auto textOf = [](const Snapshot& snapshot) -> std::optional<QString> {
        for (const auto& [format, bytes] : snapshot.formats) {
            if (format == QStringLiteral("text/plain")) return QString::fromUtf8(bytes);
        }
        return std::nullopt;
    };
    TimeService& time = TimeService::shared();
    const auto until = time.monotonic() + wait;
    // The read fills in its formats as they come, the text first; it is
    // looked at in short steps, for the few formats one read brings.
    constexpr std::chrono::milliseconds kStep{5};
    while (true) {
        if (save->ended) {
            if (!save->result) co_return Clipboard::TextRead{false, std::nullopt};
            co_return Clipboard::TextRead{true, textOf(*save->result)};
        }
        if (const std::optional<QString> text = textOf(*save->arrived)) {
            co_return Clipboard::TextRead{true, text};
        }
        const auto left = until - time.monotonic();
        // Formats came, but no text first: there is none.
        if (left <= std::chrono::nanoseconds(0)) {
            co_return Clipboard::TextRead{!save->arrived->isEmpty(), std::nullopt};
        }
        co_await time.sleep(std::min(kStep, std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

QCoro::Task<> lastPasteLanded() {
    while (landing() && !hasLanded(*landing())) {
        co_await TimeService::shared().sleep(PasteTiming::takenStep);
    }
    landing().reset();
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
    // Held no longer than the desktop needs: a key the user types meanwhile
    // would be taken into the chord.
    const std::chrono::milliseconds hold = injector->chordHold();
    if (hold > std::chrono::milliseconds(0)) co_await TimeService::shared().sleep(hold);
    if (!injector->releaseChord(KeyChord::Paste)) {
        log(QStringLiteral("[Pralo] ERROR: CGEvent: failed to create events"));
        co_return false;
    }
    // Where the desktop takes the keys one answer at a time, the paste is
    // sent once it has taken them; one that stops answering leaves the text
    // on the clipboard.
    co_return co_await injector->keysSent();
}

QString pasteKeys() {
    KeyInjector* injector = KeyInjector::shared();
    return injector ? injector->chordKeys(KeyChord::Paste) : QStringLiteral("Ctrl+V");
}

void tellFailedPaste(DictationPill& pill) {
    if (lastFailure().notResponding) {
        pill.showNotResponding(lastFailure().appName);
    } else {
        pill.showPasteByHand(pasteKeys());
    }
}

// Puts back what `restore` saved, unless the clipboard has changed hands
// since (someone copied something: theirs wins). What could not be read
// stays away.
static void putBack(const PendingRestore& restore) {
    Clipboard* board = Clipboard::shared();
    if (!board) return;
    if (restore.original && stillHolds(*board, restore.ours)) {
        board->restore(*restore.original);
    }
    Clipboard* primary = board->primarySelection();
    if (restore.primary && *restore.primary && primary && stillHolds(*primary, restore.ours)) {
        primary->restore(**restore.primary);
    }
}

QCoro::Task<bool> pasteText(QString text, QFuture<void> keptFirst,
                            std::function<QCoro::Task<bool>()> beforeKeys) {
    if (text.isEmpty()) co_return true;
    // The text before this one is read first: a browser that reads it once
    // to check the paste and again to insert it would insert this one.
    co_await lastPasteLanded();
    lastFailure() = {};
    Clipboard* clipboard = Clipboard::shared();
    if (!clipboard) {
        log(QStringLiteral("[Pralo] ERROR: Paste skipped: no clipboard"));
        failed({});
        co_return false;
    }

    const quint64 paste = nextPaste++;
    // Where the keys go (a terminal has its own) is learnt meanwhile.
    QCoro::Task<> following = followTarget(KeyInjector::shared(), PasteTiming::clipboardSettle);
    std::optional<Snapshot> original;
    // Set when the primary selection holds an earlier paste's text.
    std::optional<std::optional<Snapshot>> primaryOriginal;
    if (pending() && stillHolds(*clipboard, pending()->ours)) {
        original = std::move(pending()->original);
        Clipboard* primary = clipboard->primarySelection();
        if (pending()->primary && primary && stillHolds(*primary, pending()->ours)) {
            primaryOriginal = std::move(pending()->primary);
        }
    } else {
        original = co_await userClipboard(clipboard, pressSave());
        if (!original) {
            log(
                QStringLiteral("[Pralo] The clipboard's content could not be read in time; the "
                               "dictation stays on the clipboard after the paste"));
        }
    }
    dropPending();
    clipboard->setText(text);
    pending() = PendingRestore{paste, std::move(original), text, std::nullopt, 0};
    log(QStringLiteral("[Pralo] Clipboard set to: ") + preview(text));
    const auto isMine = [paste] { return pending() && pending()->paste == paste; };

    co_await TimeService::shared().sleep(PasteTiming::clipboardSettle);
    co_await std::move(following);
    if (keptFirst.isValid()) co_await keptFirst;

    KeyInjector* injector = KeyInjector::shared();
    // A terminal that pastes only the primary selection gets the text there.
    Clipboard* primary = nullptr;
    if (injector && injector->targetPasteKeys() == PasteKeys::ShiftInsert) {
        primary = clipboard->primarySelection();
        if (!primary) {
            log(
                QStringLiteral("[Pralo] ERROR: The focused terminal pastes only the primary "
                               "selection, which cannot be set here"));
            if (isMine()) dropPending();
            failed({});
            co_return false;
        }
        if (!primaryOriginal) {
            primaryOriginal = co_await userClipboard(primary, primaryPressSave());
        }
        if (isMine()) {
            primary->setText(text);
            pending()->primary = std::move(*primaryOriginal);
        }
    }

    // The user's own typing: the keys go in a pause of it, where it shows.
    if (KeyEventSource* keys = KeyEventSource::shared(); keys && keys->countsPauses()) {
        // Counted by the desktop from here on: a key it reports late still
        // holds the keys.
        QCoro::Task<> paused = keys->pauseFromNow(PasteTiming::typingPause, PasteTiming::typingWait);
        co_await std::move(paused);
    } else if (keys) {
        const auto waitFrom = TimeService::shared().monotonic();
        while (const auto last = keys->lastKeyEventAt()) {
            const auto now = TimeService::shared().monotonic();
            const auto pauseLeft = *last + PasteTiming::typingPause - now;
            const auto waitLeft = waitFrom + PasteTiming::typingWait - now;
            if (pauseLeft <= std::chrono::nanoseconds(0) || waitLeft <= std::chrono::nanoseconds(0))
                break;
            co_await TimeService::shared().sleep(std::chrono::ceil<std::chrono::milliseconds>(
                std::min<std::chrono::nanoseconds>(pauseLeft, waitLeft)));
        }
    }
    // A key the user lets go of in the middle of the chord would end it.
    for (auto waited = std::chrono::milliseconds(0);
         waited < PasteTiming::heldKeysWait && KeyInjector::shared() &&
         KeyInjector::shared()->userHoldsKeys();
         waited += PasteTiming::heldKeysStep) {
        co_await TimeService::shared().sleep(PasteTiming::heldKeysStep);
    }
    if (beforeKeys) {
        QCoro::Task<bool> asking = beforeKeys();
        const bool go = co_await std::move(asking);
        if (!go) {
            if (isMine()) {
                const PendingRestore restore = std::move(*pending());
                pending().reset();
                putBack(restore);
            }
            co_return false;
        }
    }
    // Reads until now were not the paste's (a clipboard manager copies every
    // change as it comes).
    const std::optional<quint64> readsBefore = textReads(*clipboard, primary);
    // Whether the application still answers, asked beside the wait for its
    // read.
    ActiveApplicationReader* windows = ActiveApplicationReader::shared();
    const std::optional<ActiveApplication> target =
        windows ? windows->activeApplication() : std::nullopt;
    QCoro::Task<std::optional<bool>> responds =
        readsBefore && windows ? windows->activeApplicationResponds(PasteTiming::takenWait)
                               : noAnswer();
    const bool sent = co_await postCommandV();
    const auto sentAt = TimeService::shared().monotonic();
    if (sent && readsBefore && isMine()) {
        landing() =
            Landing{text, clipboard, primary, *readsBefore, sentAt + PasteTiming::takenWait};
    }

    if (!sent) {
        // Nothing reached the application: leave the text on the clipboard so
        // the user can paste it by hand, and let a later restore not undo that.
        if (isMine()) dropPending();
        failed({});
        co_return false;
    }
    // Without a sight of the readers, keys that went out are a paste.
    bool pasted = !readsBefore;
    if (readsBefore) {
        // A newer paste or a copy that replaced ours ends the wait: the
        // clipboard is no longer ours to tell by.
        while (isMine() && TimeService::shared().monotonic() - sentAt < PasteTiming::takenWait) {
            const auto reads = textReads(*clipboard, primary);
            if (reads && *reads > *readsBefore) {
                pasted = true;
                break;
            }
            co_await TimeService::shared().sleep(PasteTiming::takenStep);
        }
        if (!pasted && isMine() && stillHolds(*clipboard, text)) {
            // The keys went where nothing pastes (or to an application that
            // does not answer): the dictation stays where the user, or the
            // application once it answers, can still paste it, and the old
            // content stays away.
            dropPending();
            const std::optional<bool> answers = co_await std::move(responds);
            if (answers == false) {
                const QString name = target ? target->name : QString();
                log(QStringLiteral("[Pralo] ERROR: %1 is not responding; the text stays on the "
                                   "clipboard")
                        .arg(name.isEmpty() ? QStringLiteral("The focused application") : name));
                failed({true, name});
                co_return false;
            }
            log(QStringLiteral("[Pralo] ERROR: No application took the pasted text; it stays on "
                               "the clipboard (%1 pastes it)")
                    .arg(pasteKeys()));
            failed({});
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
                const PendingRestore restore = std::move(*pending());
                pending().reset();
                putBack(restore);
            });
    }
    co_return true;
}

void keepOnClipboard(const QString& text) {
    if (text.isEmpty()) return;
    Clipboard* clipboard = Clipboard::shared();
    if (pending() && pending()->ours == text && clipboard && stillHolds(*clipboard, text)) {
        dropPending();
        log(
            QStringLiteral("[Pralo] History could not keep the dictation; it stays on the "
                           "clipboard"));
        return;
    }
    if (clipboard && stillHolds(*clipboard, text)) return;
    copyToClipboard(text);
}

void copyToClipboard(const QString& text) {
    // A restore still pending would put the old content back over this copy.
    dropPending();
    if (Clipboard* clipboard = Clipboard::shared()) clipboard->setText(text);
    log(QStringLiteral("[Pralo] Copied to clipboard: ") + preview(text));
}

}  // namespace pralo

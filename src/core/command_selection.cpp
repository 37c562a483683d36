#include "core/command_selection.h"

#include "core/deadline.h"
#include "core/log.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "platform/clipboard.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QCoro::Task<Clipboard::TextRead> readClipboard(Clipboard* clipboard) {
    const auto read = co_await withinDeadline(clipboard->readText(ContextReader::kReadDeadline),
                                              ContextReader::kReadDeadline);
    co_return read.value_or(Clipboard::TextRead{false, std::nullopt});
}

}  // namespace

QCoro::Task<> copySelectionInto(std::shared_ptr<ContextCapture> capture, QPointer<QObject> owner) {
    // Whatever happens here, the context is complete once it ends.
    struct StepEnd {
        std::shared_ptr<ContextCapture> capture;
        ~StepEnd() { capture->endStep(); }
    };
    capture->beginStep();
    const StepEnd stepEnd{capture};
    // The clipboard as it is now, read before the copy changes it: what the
    // copy brings is told apart from it, and it is put back afterwards.
    co_await capture->read();
    Clipboard::TextRead saved;
    if (Clipboard* clipboard = Clipboard::shared()) saved = co_await readClipboard(clipboard);
    if (!owner) co_return;
    if (KeyInjector* injector = KeyInjector::shared()) injector->sendChord(KeyChord::Copy);
    co_await TimeService::shared().sleep(kSelectionCaptureDelay);
    if (!owner) co_return;

    Clipboard* clipboard = Clipboard::shared();
    QString copied;
    if (clipboard) {
        const Clipboard::TextRead read = co_await readClipboard(clipboard);
        if (read.text) copied = *read.text;
    }
    ContextReader::Context& context = *capture->context();
    // A clipboard that could not be read before the copy counts as unknown:
    // a text there now is what the copy brought.
    const bool different = !saved.answered || copied != saved.text.value_or(QString());
    const bool selectedEmpty = context.selectedText.isEmpty();
    log(QStringLiteral(
            "[Pralo] Command mode clipboard: copied=%1chars different=%2 selectedEmpty=%3")
            .arg(text::graphemeCount(copied))
            .arg(boolText(different), boolText(selectedEmpty)));
    if (!copied.isEmpty() && different && selectedEmpty) {
        context.selectedText = copied;
        // The text around the cursor was read without this selection: its
        // neighbours are not known.
        context.atCursor.reset();
        log(QStringLiteral("[Pralo] Command mode: captured selection (%1 chars)")
                .arg(text::graphemeCount(copied)));
    }
    // What could not be read is not put back.
    if (saved.text && clipboard && owner) clipboard->setText(*saved.text);
}

}  // namespace pralo

#include "core/context_reader.h"

#include "core/deadline.h"
#include "core/log.h"
#include "core/paste.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"

namespace pralo {

namespace {

template <typename T>
QCoro::Task<std::optional<T>> nothing() {
    co_return std::nullopt;
}

// The clipboard's text: from the read of every format that began at the
// press, where it is under way (an owner that is slow but answers is asked
// once, and has longer to hand its text over); else read here. Where that
// read brought nothing at all by then, the clipboard is asked here after all,
// so that an owner that does not answer is known as such.
QCoro::Task<std::optional<Clipboard::TextRead>> readClipboardText(Clipboard* clipboard) {
    if (pressReadUnderWay()) {
        const auto followed = co_await withinDeadline(pressReadText(ContextReader::kPressReadWait),
                                                      ContextReader::kPressReadWait);
        if (followed && followed->answered) co_return followed;
    }
    co_return co_await withinDeadline(clipboard->readText(ContextReader::kReadDeadline),
                                      ContextReader::kReadDeadline);
}

// Whether the accessible's application names the window's: its name, its
// id, or the id's last part ("gedit" for org.gnome.gedit), in any case.
bool sameName(const QString& accessible, const ActiveApplication& window) {
    const QString name = accessible.trimmed();
    if (name.isEmpty()) return false;
    const QString idEnd = window.id.section(QLatin1Char('.'), -1);
    for (const QString& other : {window.name, window.id, idEnd}) {
        if (!other.isEmpty() && name.compare(other, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Whether the focused element belongs to the application of the active
// window: the same process, or the same application by name where the
// processes cannot tell (a window that names no process, Tk's; an
// application in a sandbox, whose processes are counted apart). The
// accessibility bus names the last element that said it had the focus: an
// application off the bus (Tk) says nothing when it takes the focus.
bool belongsTo(const FocusedElement& element, const ActiveApplication& window) {
    if (element.pid > 0 && element.pid == window.pid) return true;
    return sameName(element.application, window);
}

}  // namespace

bool FieldIdentity::sameAs(const FieldIdentity& other) const {
    const auto agree = [](const QString& a, const QString& b) {
        return a.isEmpty() || b.isEmpty() || a == b;
    };
    return !app.isEmpty() && app == other.app && agree(window, other.window) &&
           agree(element, other.element);
}

QCoro::Task<ContextReader::Context> ContextReader::read() {
    // The clipboard's owner and the focused application are asked at once;
    // the active application after the focused element, since where no
    // window system names it, the element's application is the one. Each
    // read ends by its deadline here too, whatever a reader does.
    const std::chrono::nanoseconds readAt = TimeService::shared().monotonic();
    ActiveApplicationReader* apps = ActiveApplicationReader::shared();
    FocusedElementReader* elements = FocusedElementReader::shared();
    Clipboard* clipboard = Clipboard::shared();
    auto clip = clipboard ? readClipboardText(clipboard) : nothing<Clipboard::TextRead>();
    auto element = elements
                       ? withinDeadline(elements->readFocusedElement(kReadDeadline), kReadDeadline)
                       : nothing<std::optional<FocusedElement>>();
    const auto focused = co_await std::move(element);
    std::optional<std::optional<ActiveApplication>> app;
    if (apps) {
        app = co_await withinDeadline(apps->readActiveApplication(kReadDeadline), kReadDeadline);
    }

    Context context;
    context.readAt = readAt;
    if (app && *app) {
        context.appName = (*app)->name;
        context.appBundleId = (*app)->id;
        context.window = (*app)->window;
    }
    // Where a window system named the active window in time, only its
    // application's element counts; another's text is not this field's.
    std::optional<FocusedElement> held;
    if (focused && *focused) {
        held = **focused;
        if (app && !(*app && belongsTo(*held, **app))) {
            log(QStringLiteral("[Pralo] The focused element is %1's, not the active window's "
                               "(%2): its text is not known")
                    .arg(held->application.isEmpty() ? QStringLiteral("another application")
                                                     : logExcerpt(held->application),
                         *app ? logExcerpt((*app)->name) : QStringLiteral("none")));
            held.reset();
        }
    }
    if (held) {
        const FocusedElement& focused = *held;
        context.element = focused.where;
        context.isPassword = focused.isPassword;
        if (focused.value && !focused.isPassword) {
            // Any element that exposes text counts as a text field, whatever
            // its role (an editable web area, a terminal).
            context.existingText = text::lastGraphemes(*focused.value, textLimit);
            context.hasTextField = true;
            context.atCursor = focused.atCursor;
        } else {
            const auto role = focused.role;
            context.hasTextField =
                role && (*role == FocusedRole::TextField || *role == FocusedRole::TextArea ||
                         *role == FocusedRole::ComboBox);
        }
        if (focused.selectedText && !focused.selectedText->isEmpty() && !focused.isPassword) {
            context.selectedText = *focused.selectedText;
        }
    }
    // A clipboard whose owner did not answer in time has no text here.
    if (const auto found = co_await std::move(clip); found && found->text) {
        context.clipboardText = text::firstGraphemes(*found->text, textLimit);
    }
    co_return context;
}

std::shared_ptr<ContextCapture> ContextCapture::create() {
    return std::shared_ptr<ContextCapture>(new ContextCapture);
}

void ContextCapture::start() {
    if (started_) return;
    started_ = true;
    // Held until the read ends, so a recording that ended sooner still says
    // where its text would have gone.
    [](std::shared_ptr<ContextCapture> self) -> QCoro::Task<> {
        ContextReader::Context context = co_await ContextReader::read();
        // In place: the recording already holds this context.
        *self->context_ = std::move(context);
        self->read_ = true;
        if (self->onRead_) self->onRead_();
        self->resume(self->readWaiters_);
        if (self->isComplete()) self->resume(self->completeWaiters_);
    }(shared_from_this());
}

void ContextCapture::endStep() {
    if (steps_ > 0) --steps_;
    if (isComplete()) resume(completeWaiters_);
}

void ContextCapture::resume(std::vector<std::coroutine_handle<>>& waiters) {
    // A resumed waiter may wait again or let the capture go.
    const std::vector<std::coroutine_handle<>> ready = std::exchange(waiters, {});
    for (const std::coroutine_handle<> handle : ready) handle.resume();
}

}  // namespace pralo

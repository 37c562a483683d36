#include "core/context_reader.h"

#include "core/deadline.h"
#include "core/text_units.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"

namespace pralo {

namespace {

template <typename T>
QCoro::Task<std::optional<T>> nothing() {
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<ContextReader::Context> ContextReader::read() {
    // Every application is asked at once: the slowest answer (or the
    // deadline) sets the time. The deadline holds here too, whatever a
    // reader does.
    ActiveApplicationReader* apps = ActiveApplicationReader::shared();
    FocusedElementReader* elements = FocusedElementReader::shared();
    Clipboard* clipboard = Clipboard::shared();
    auto app = apps ? withinDeadline(apps->readActiveApplication(kReadDeadline), kReadDeadline)
                    : nothing<std::optional<ActiveApplication>>();
    auto element = elements
                       ? withinDeadline(elements->readFocusedElement(kReadDeadline), kReadDeadline)
                       : nothing<std::optional<FocusedElement>>();
    auto clip = clipboard ? withinDeadline(clipboard->readText(kReadDeadline), kReadDeadline)
                          : nothing<Clipboard::TextRead>();

    Context context;
    if (const auto found = co_await std::move(app); found && *found) {
        context.appName = (*found)->name;
        context.appBundleId = (*found)->id;
    }
    if (const auto found = co_await std::move(element); found && *found) {
        const FocusedElement& focused = **found;
        if (focused.value && !focused.isPassword) {
            // Any element that exposes text counts as a text field, whatever
            // its role (an editable web area, a terminal).
            context.existingText = text::lastGraphemes(*focused.value, textLimit);
            context.hasTextField = true;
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
    const std::weak_ptr<ContextCapture> weak = weak_from_this();
    [](std::weak_ptr<ContextCapture> weak) -> QCoro::Task<> {
        ContextReader::Context context = co_await ContextReader::read();
        const auto self = weak.lock();
        if (!self) co_return;
        // In place: the recording already holds this context.
        *self->context_ = std::move(context);
        self->read_ = true;
        if (self->onRead_) self->onRead_();
        self->resume(self->readWaiters_);
        if (self->isComplete()) self->resume(self->completeWaiters_);
    }(weak);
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

#include "core/context_reader.h"

#include "core/text_units.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"

namespace pralo {

ContextReader::Context ContextReader::read() {
    Context context;

    if (auto* apps = ActiveApplicationReader::shared()) {
        if (const auto app = apps->activeApplication()) {
            context.appName = app->name;
            context.appBundleId = app->id;
        }
    }

    auto* elements = FocusedElementReader::shared();
    const auto element = elements ? elements->focusedElement() : std::nullopt;
    if (element) {
        if (element->value && !element->isPassword) {
            // Any element that exposes text counts as a text field, whatever its
            // role (an editable web area, a terminal).
            context.existingText = text::lastGraphemes(*element->value, textLimit);
            context.hasTextField = true;
        } else {
            const auto role = element->role;
            context.hasTextField =
                role && (*role == FocusedRole::TextField || *role == FocusedRole::TextArea ||
                         *role == FocusedRole::ComboBox);
        }
        if (element->selectedText && !element->selectedText->isEmpty() && !element->isPassword) {
            context.selectedText = *element->selectedText;
        }
    }

    if (const auto* clipboard = Clipboard::shared()) {
        if (const auto text = clipboard->text()) {
            context.clipboardText = text::firstGraphemes(*text, textLimit);
        }
    }
    return context;
}

}  // namespace pralo

#pragma once

#include <QString>

namespace pralo {

// A snapshot of where dictated text will go, taken when a dictation starts
// (and again when command mode is entered).
class ContextReader {
public:
    struct Context {
        QString appName;
        QString appBundleId;
        QString existingText;   // the focused field's last 2000 characters
        QString selectedText;   // replaced by command mode's copied selection
        QString clipboardText;  // the clipboard text's first 2000 characters
        bool hasTextField = false;
    };

    // Characters (grapheme clusters) kept of the field text and the clipboard.
    static constexpr int textLimit = 2000;

    // Reads the active application, the focused element and the clipboard
    // through the shared platform readers. Never fails: whatever cannot be
    // read stays empty or false. Main thread.
    static Context read();

    ContextReader() = delete;
};

}  // namespace pralo

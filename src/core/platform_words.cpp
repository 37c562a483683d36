/*
 * Rewrites text written for macOS into Linux wording by replacing whole words and phrases from a
 * fixed table, one entry at a time in table order. Prose goes through forThisPlatform, which skips
 * the key-only entries; key names go through keyNameForThisPlatform, which also turns Command and
 * Option into Super and Alt.
 */
#include "core/platform_words.h"

#include <array>

namespace pralo {

namespace {

struct PlatformWord {
    QStringView from;
    QStringView to;
    // Only in names of keys: prose uses "command" and "option" in their
    // everyday sense.
    bool keyOnly = false;
};

// Longer phrases come before the words they contain.
const std::array<PlatformWord, 14> kPlatformWords = {{
    // The developer tools the dictation recognises here (Xcode is not one).
    {u"VS Code, Xcode, or Terminal", u"VS Code, a JetBrains IDE, or a terminal"},
    {u"on macOS", u"on Linux"},
    {u"System Settings", u"Settings"},
    {u"MacBook", u"laptop"},
    {u"Mac", u"computer"},
    {u"AirPods", u"Bluetooth headset"},
    {u"Left Command", u"Left Super"},
    {u"Right Option", u"Right Alt"},
    {u"Fn (Globe)", u"Fn"},
    {u"menu bar", u"system tray"},
    {u"Command", u"Super", true},
    {u"command", u"super", true},
    {u"Option", u"Alt", true},
    {u"option", u"alt", true},
}};

// Underscore counts as part of a word, so "Mac_1" holds no match for "Mac".
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

void replaceWholeWords(QString& text, QStringView from, QStringView to) {
    qsizetype at = 0;
    while ((at = text.indexOf(from, at)) >= 0) {
        const qsizetype end = at + from.size();
        const bool startsWord = at == 0 || !isWordCharacter(text.at(at - 1));
        const bool endsWord = end >= text.size() || !isWordCharacter(text.at(end));
        if (startsWord && endsWord) {
            // Resuming after the inserted text keeps a replacement from being matched again: "Mac"
            // becomes "computer" and the search resumes past "computer".
            text.replace(at, from.size(), to.toString());
            at += to.size();
        } else {
            // A match inside a longer word, such as "Mac" in "Macro", is left alone and the search
            // resumes past it.
            at = end;
        }
    }
}

QString substitute(QString text, bool keyName) {
    // Each entry scans the text as the earlier entries left it.
    for (const PlatformWord& word : kPlatformWords) {
        if (word.keyOnly && !keyName) continue;
        replaceWholeWords(text, word.from, word.to);
    }
    return text;
}

}  // namespace

QString forThisPlatform(QString text) {
    return substitute(std::move(text), false);
}

QString keyNameForThisPlatform(QString name) {
    return substitute(std::move(name), true);
}

}  // namespace pralo

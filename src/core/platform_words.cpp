#include "core/platform_words.h"

#include <array>
#include <utility>

namespace pralo {

namespace {

// Longer phrases come before the words they contain.
const std::array<std::pair<QStringView, QStringView>, 9> kPlatformWords = {{
    {u"on macOS", u"on Linux"},
    {u"System Settings", u"Settings"},
    {u"MacBook", u"laptop"},
    {u"Mac", u"computer"},
    {u"AirPods", u"Bluetooth headset"},
    {u"Left Command", u"Left Super"},
    {u"Right Option", u"Right Alt"},
    {u"Fn (Globe)", u"Fn"},
    {u"menu bar", u"system tray"},
}};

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
            text.replace(at, from.size(), to.toString());
            at += to.size();
        } else {
            at = end;
        }
    }
}

}  // namespace

QString forThisPlatform(QString text) {
    for (const auto& [from, to] : kPlatformWords) replaceWholeWords(text, from, to);
    return text;
}

}  // namespace pralo

/*
 * Checks the app-identifier helpers: the ordered list of developer words, which window or desktop
 * ids count as developer tools or as terminals, and the lower-cased match text an id expands to.
 * Each test feeds fixed ids and compares them with hand-written expectations. When the tables
 * change, the failing id is named in the message.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QString>

#include "core/app_ids.h"

using namespace pralo;

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The order and count of the list are pinned: 21 entries with fixed first, ninth and last words.
// Every word is already lower case, so callers can compare lower-cased text against it without
// converting the list.
TEST(AppIds, DeveloperWordsInOrder) {
    const QStringList& words = developerAppWords();
    ASSERT_EQ(words.size(), 21);
    EXPECT_EQ(words.first(), "vscode");
    EXPECT_EQ(words.at(8), "pycharm");
    EXPECT_EQ(words.last(), "tabby");
    for (const QString& w : words) EXPECT_EQ(w, w.toLower());
}

TEST(AppIds, LinuxDeveloperToolsAreRecognised) {
    // One tool appears under several spellings: a bare program name, a capitalised window class or
    // a reverse-domain desktop id. Each spelling must be recognised, and the mixed case shows the
    // check does not depend on case.
    const char* developerIds[] = {
        "code",
        "Code",
        "com.visualstudio.code",
        "code-oss",
        "codium",
        "com.vscodium.codium",
        "gnome-terminal",
        "org.gnome.Terminal",
        "gnome-terminal-server",
        "konsole",
        "org.kde.konsole",
        "xterm",
        "debian-xterm",
        "debian-uxterm",
        "kitty",
        "alacritty",
        "Alacritty",
        "jetbrains-idea",
        "jetbrains-pycharm-ce",
        "sublime_text",
        "nvim",
        "org.gnome.Console",
        "xfce4-terminal",
        "tilix",
        "com.gexperts.Tilix",
        "wezterm",
        "cursor",
        "dev.warp.Warp",
    };
    for (const char* id : developerIds) EXPECT_TRUE(isDeveloperApp(id)) << id;

    // The empty id and near misses must be rejected. One of these ids begins with the same letters
    // as a recognised id, so the match cannot be a plain prefix test.
    const char* otherIds[] = {
        "",
        "firefox",
        "org.gnome.TextEditor",
        "thunderbird",
        "slack",
        "libreoffice-writer",
        "org.gnome.Nautilus",
        "codeblocks",
    };
    for (const char* id : otherIds) EXPECT_FALSE(isDeveloperApp(id)) << id;
}

TEST(AppIds, MatchTextCarriesTheNamesAnIdStandsFor) {
    // Each expected text is the id in lower case, followed by an added word only when the id does
    // not already contain that word. An empty id gives empty text.
    const struct {
        const char* id;
        QString expected;
    } cases[] = {
        {"code", "code vscode"},
        {"Konsole", "konsole terminal"},
        {"org.kde.konsole", "org.kde.konsole terminal"},
        {"org.gnome.Terminal", "org.gnome.terminal"},  // already holds the word
        {"thunderbird", "thunderbird mail"},
        {"org.mozilla.Thunderbird", "org.mozilla.thunderbird mail"},
        {"org.gnome.Evolution", "org.gnome.evolution mail"},
        {"libreoffice-writer", "libreoffice-writer word"},
        {"slack", "slack"},
        {"discord", "discord"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(appMatchText(c.id), c.expected) << c.id;
}

// The terminals' paste keys and the clean-up's tables go by the same list:
// a terminal is known by its window class, its desktop-file id or its name.
TEST(AppIds, TerminalsAreKnownByEveryNameTheyGoBy) {
    const char* terminals[] = {
        "xterm",          "XTerm",          "debian-xterm",     "debian-uxterm",
        "org.kde.konsole", "Konsole",       "org.gnome.Terminal", "gnome-terminal-server",
        "org.gnome.Console", "Alacritty",   "kitty",            "foot",
        "x-terminal-emulator", "xfce4-terminal", "st-256color", "urxvt",
    };
    // Streaming the id after each expectation names the failing id in the report.
    for (const char* id : terminals) EXPECT_TRUE(isTerminalApp(id)) << id;
    const char* others[] = {"", "code", "firefox-esr", "Navigator", "org.gnome.TextEditor",
                            "thunderbird", "jetbrains-idea"};
    for (const char* id : others) EXPECT_FALSE(isTerminalApp(id)) << id;
}

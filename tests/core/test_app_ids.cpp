#include <gtest/gtest.h>

#include <ostream>

#include <QString>

#include "core/app_ids.h"

using namespace pralo;

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

TEST(AppIds, DeveloperWordsInOrder) {
    const QStringList& words = developerAppWords();
    ASSERT_EQ(words.size(), 21);
    EXPECT_EQ(words.first(), "vscode");
    EXPECT_EQ(words.at(8), "pycharm");
    EXPECT_EQ(words.last(), "tabby");
    for (const QString& w : words) EXPECT_EQ(w, w.toLower());
}

TEST(AppIds, LinuxDeveloperToolsAreRecognised) {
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

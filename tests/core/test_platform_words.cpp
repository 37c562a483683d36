/*
 * Checks that forThisPlatform rewrites Mac wording in the program's own texts into the wording for
 * this platform, changing a term only where it stands as a whole word. It also checks that
 * keyNameForThisPlatform rewrites a bare key name that prose leaves as it is.
 */
#include <gtest/gtest.h>

#include "core/platform_words.h"

using namespace pralo;

// Each row pairs a phrase from the program with its expected rewrite. The last six rows show that
// a term inside a longer word, or with a suffix, is left alone, and that empty text stays empty.
TEST(PlatformWords, WholeWordsOfOurOwnTextsOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Look for the waveform icon in your menu bar",
         "Look for the waveform icon in your system tray"},
        {"a voice-to-text app called Tandril on macOS. The user",
         "a voice-to-text app called Tandril on Linux. The user"},
        {"Open System Settings on your Mac", "Open Settings on your computer"},
        {"Your MacBook's microphone", "Your laptop's microphone"},
        {"Use my AirPods / external mic instead",
         "Use my Bluetooth headset / external mic instead"},
        {"Left Command, Right Option or Fn (Globe)", "Left Super, Right Alt or Fn"},
        {"Tandril detects when you're in VS Code, Xcode, or Terminal and switches",
         "Tandril detects when you're in VS Code, a JetBrains IDE, or a terminal and switches"},
        // Not whole words: left as they are.
        {"Machine Learning", "Machine Learning"},
        {"macOS", "macOS"},
        {"iMac", "iMac"},
        {"Macs", "Macs"},
        {"menu barrier", "menu barrier"},
        {"", ""},
    };
    // The streamed text names the failing row, since one loop covers every case.
    for (const Case& c : cases) {
        EXPECT_EQ(forThisPlatform(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
    }
}

// A bare key name depends on the caller: keyNameForThisPlatform turns "Command" into "Super" while
// forThisPlatform keeps it. With Left or Right in front, both functions rewrite it, and "Fn
// (Globe)" loses its "(Globe)" either way.
TEST(PlatformWords, KeyNamesTakeTheKeyRowsProseDoesNot) {
    struct Case {
        const char* text;
        const char* asKey;
        const char* asProse;
    };
    // Case is kept ("option" gives "alt"), and a word that only starts with a key name, like
    // "Commander", is not touched.
    const Case cases[] = {
        {"Command", "Super", "Command"},
        {"command", "super", "command"},
        {"Option", "Alt", "Option"},
        {"option", "alt", "option"},
        {"Left Command", "Left Super", "Left Super"},
        {"Right Option", "Right Alt", "Right Alt"},
        {"Fn (Globe)", "Fn", "Fn"},
        {"Control", "Control", "Control"},
        {"Commander", "Commander", "Commander"},
        {"f13", "f13", "f13"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags both expectations below with the row's text.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keyNameForThisPlatform(QString::fromUtf8(c.text)), QString::fromUtf8(c.asKey));
        EXPECT_EQ(forThisPlatform(QString::fromUtf8(c.text)), QString::fromUtf8(c.asProse));
    }
}

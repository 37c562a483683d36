// Which desktop runs, as far as the texts about its shortcut settings need
// to know, and which trigger name stands in the "Hold [..]" lines.
#include <gtest/gtest.h>

#include "core/session_keys.h"

namespace pralo {
namespace {

TEST(SessionKeys, TheDesktopIsReadFromItsNameList) {
    const struct {
        const char* currentDesktop;
        SessionKeys::Desktop desktop;
    } cases[] = {
        {"KDE", SessionKeys::Desktop::Kde},
        {"GNOME", SessionKeys::Desktop::Gnome},
        {"ubuntu:GNOME", SessionKeys::Desktop::Gnome},
        {"gnome", SessionKeys::Desktop::Gnome},
        {"sway", SessionKeys::Desktop::Other},
        {"GNOME-Flashback:Unity", SessionKeys::Desktop::Other},
        {"", SessionKeys::Desktop::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currentDesktop);
        EXPECT_EQ(SessionKeys::desktopNamed(QString::fromLatin1(c.currentDesktop)), c.desktop);
    }
}

TEST(SessionKeys, TheTriggerIsNamedAsTheDesktopDescribesIt) {
    SessionKeys keys;
    EXPECT_EQ(sessionTriggerName(keys), QString()) << "X11: the key's own name is used";
    EXPECT_EQ(sessionStartLine(keys), QString());
    EXPECT_TRUE(keysWorkFully(keys));
    keys.trigger = SessionKeys::Trigger::Shortcut;
    keys.dictateKeys = QStringLiteral("Meta+D");
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("Meta+D"));
    keys.dictateKeys.clear();  // the user removed the keys
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("(none set)"));
    keys.trigger = SessionKeys::Trigger::Pending;  // what is asked for, until the desktop answers
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_FALSE(keysWorkFully(keys));
}

}  // namespace
}  // namespace pralo

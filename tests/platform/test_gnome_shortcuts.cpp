// GNOME's custom keyboard shortcuts through GSettings, with the desktop's own
// compiled schemas (gnome-settings-daemon's media keys, the window manager's
// and the shell's keybindings) over a private in-memory settings store: what
// is added at a click, which chords count as taken and by what, and that an
// entry of the user's is never replaced.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/linux/gnome_shortcuts.h"
#include "support/spin.h"

namespace pralo {
namespace {

using Action = DesktopShortcuts::Action;

const char* const kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const char* const kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const QString kFolder =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
const QString kProgram = QStringLiteral("/home/ann/.local/bin/tandril");

// One desktop's settings, in memory, as another program (GNOME's Settings)
// sees and edits them.
class GnomeShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = g_memory_settings_backend_new();
        shortcuts = GnomeShortcuts::create(kProgram, backend);
        ASSERT_TRUE(shortcuts) << "gnome-settings-daemon-common's schemas are needed";
    }
    void TearDown() override {
        shortcuts.reset();
        g_object_unref(backend);
    }

    GSettings* settings(const char* schemaId, const QString& path = QString()) {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
        GSettings* settings = g_settings_new_full(
            schema, backend, path.isEmpty() ? nullptr : path.toUtf8().constData());
        g_settings_schema_unref(schema);
        return settings;
    }

    QStringList list() {
        GSettings* media = settings(kMediaKeys);
        gchar** paths = g_settings_get_strv(media, "custom-keybindings");
        QStringList result;
        for (gchar** p = paths; p && *p; ++p) result << QString::fromUtf8(*p);
        g_strfreev(paths);
        g_object_unref(media);
        return result;
    }

    void setList(const QStringList& paths) {
        std::vector<QByteArray> bytes;
        for (const QString& path : paths) bytes.push_back(path.toUtf8());
        std::vector<const gchar*> raw;
        for (const QByteArray& b : bytes) raw.push_back(b.constData());
        raw.push_back(nullptr);
        GSettings* media = settings(kMediaKeys);
        g_settings_set_strv(media, "custom-keybindings", raw.data());
        g_object_unref(media);
    }

    // A custom shortcut of the user's, as GNOME's Settings makes one.
    void addUserEntry(const QString& folder, const QString& name, const QString& command,
                      const QString& binding) {
        GSettings* entry = settings(kEntrySchema, kFolder + folder);
        g_settings_set_string(entry, "name", name.toUtf8().constData());
        g_settings_set_string(entry, "command", command.toUtf8().constData());
        g_settings_set_string(entry, "binding", binding.toUtf8().constData());
        g_object_unref(entry);
        setList(list() << kFolder + folder);
    }

    QString value(const QString& path, const char* key) {
        GSettings* entry = settings(kEntrySchema, path);
        gchar* text = g_settings_get_string(entry, key);
        const QString result = QString::fromUtf8(text);
        g_free(text);
        g_object_unref(entry);
        return result;
    }

    void setOwn(const char* schemaId, const char* key, const QStringList& bindings) {
        std::vector<QByteArray> bytes;
        for (const QString& b : bindings) bytes.push_back(b.toUtf8());
        std::vector<const gchar*> raw;
        for (const QByteArray& b : bytes) raw.push_back(b.constData());
        raw.push_back(nullptr);
        GSettings* own = settings(schemaId);
        g_settings_set_strv(own, key, raw.data());
        g_object_unref(own);
    }

    GSettingsBackend* backend = nullptr;
    std::unique_ptr<GnomeShortcuts> shortcuts;
};

TEST_F(GnomeShortcutsTest, AClickAddsBothCommandsByTheProgramsFullPathOnFreeChords) {
    EXPECT_EQ(shortcuts->entry(Action::Dictate), DesktopShortcuts::Entry{});
    EXPECT_EQ(shortcuts->offer(Action::Dictate).keys, QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(shortcuts->offer(Action::Command).keys, QStringLiteral("Ctrl+Alt+Shift+Space"));
    EXPECT_TRUE(shortcuts->offer(Action::Dictate).takenKeys.isEmpty());

    const std::vector<DesktopShortcuts::Added> added = shortcuts->add();
    EXPECT_EQ(added, (std::vector<DesktopShortcuts::Added>{
                         {Action::Dictate, QStringLiteral("Ctrl+Alt+Space")},
                         {Action::Command, QStringLiteral("Ctrl+Alt+Shift+Space")}}));
    const QStringList paths = list();
    ASSERT_EQ(paths, (QStringList{kFolder + "custom0/", kFolder + "custom1/"}));
    EXPECT_EQ(value(paths[0], "command"), kProgram + QStringLiteral(" --toggle-dictation"));
    EXPECT_EQ(value(paths[0], "binding"), QStringLiteral("<Control><Alt>space"));
    EXPECT_EQ(value(paths[0], "name"), QStringLiteral("Tandril: dictate"));
    EXPECT_EQ(value(paths[1], "command"), kProgram + QStringLiteral(" --toggle-command"));
    EXPECT_EQ(value(paths[1], "binding"), QStringLiteral("<Control><Alt><Shift>space"));
    EXPECT_EQ(shortcuts->entry(Action::Dictate),
              (DesktopShortcuts::Entry{true, QStringLiteral("Ctrl+Alt+Space")}));
    EXPECT_EQ(shortcuts->entry(Action::Command),
              (DesktopShortcuts::Entry{true, QStringLiteral("Ctrl+Alt+Shift+Space")}));

    // A second click adds nothing more.
    EXPECT_TRUE(shortcuts->add().empty());
    EXPECT_EQ(list().size(), 2);
}

TEST_F(GnomeShortcutsTest, APathWithSpacesIsQuotedForTheDesktopsCommandLine) {
    auto spaced = GnomeShortcuts::create(QStringLiteral("/opt/My Apps/tandril"), backend);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->command(Action::Dictate),
              QStringLiteral("'/opt/My Apps/tandril' --toggle-dictation"));
    spaced->add();
    EXPECT_TRUE(spaced->entry(Action::Dictate).present) << "its own quoted command is found";
}

TEST_F(GnomeShortcutsTest, AChordHeldByTheUserOrByGnomeIsNamedAndTheNextFreeOneTaken) {
    addUserEntry(QStringLiteral("custom0/"), QStringLiteral("Terminal"),
                 QStringLiteral("gnome-terminal"), QStringLiteral("<Primary><Alt>space"));
    setOwn("org.gnome.desktop.wm.keybindings", "activate-window-menu",
           {QStringLiteral("<Super><Control>space"), QStringLiteral("<Control><Alt><Shift>space")});

    const DesktopShortcuts::Offer dictate = shortcuts->offer(Action::Dictate);
    EXPECT_EQ(dictate.takenKeys, QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(dictate.takenBy, QStringLiteral("Terminal"));
    EXPECT_EQ(dictate.keys, QStringLiteral("Ctrl+Alt+D")) << "Ctrl+Super+Space is GNOME's here";
    // GNOME's own keybinding is named by what it does.
    const DesktopShortcuts::Offer command = shortcuts->offer(Action::Command);
    EXPECT_EQ(command.takenBy, QStringLiteral("Activate the window menu"));
    EXPECT_EQ(command.keys, QStringLiteral("Ctrl+Shift+Super+Space"));

    shortcuts->add();
    EXPECT_EQ(shortcuts->entry(Action::Dictate).keys, QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(shortcuts->entry(Action::Command).keys, QStringLiteral("Ctrl+Shift+Super+Space"));
    // The user's own shortcut is untouched, first in the list.
    EXPECT_EQ(list().first(), kFolder + "custom0/");
    EXPECT_EQ(value(kFolder + "custom0/", "command"), QStringLiteral("gnome-terminal"));
    EXPECT_EQ(value(kFolder + "custom0/", "binding"), QStringLiteral("<Primary><Alt>space"));
    EXPECT_EQ(list().size(), 3);
}

TEST_F(GnomeShortcutsTest, WhenEveryProposedChordIsTakenNothingIsAdded) {
    int n = 0;
    for (const Accelerator& keys : GnomeShortcuts::proposals(Action::Dictate)) {
        addUserEntry(QStringLiteral("custom%1/").arg(n++), QStringLiteral("Mine"),
                     QStringLiteral("true"), keys.toGnome());
    }
    EXPECT_TRUE(shortcuts->offer(Action::Dictate).keys.isEmpty());
    const auto added = shortcuts->add();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].action, Action::Command);
    EXPECT_FALSE(shortcuts->entry(Action::Dictate).present);
}

TEST_F(GnomeShortcutsTest, AnEntryThatRunsTheCommandAlreadyIsKeptAsItIs) {
    // Made by hand from the command shown earlier, on keys of the user's choice;
    // and a folder name left free between others.
    addUserEntry(QStringLiteral("custom0/"), QStringLiteral("Dictation"),
                 QStringLiteral("tandril --toggle-dictation"), QStringLiteral("<Super>d"));
    addUserEntry(QStringLiteral("custom2/"), QStringLiteral("Files"), QStringLiteral("nautilus"),
                 QStringLiteral("<Super>e"));
    EXPECT_EQ(shortcuts->entry(Action::Dictate),
              (DesktopShortcuts::Entry{true, QStringLiteral("Super+D")}));
    const auto added = shortcuts->add();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].action, Action::Command);
    EXPECT_EQ(list(),
              (QStringList{kFolder + "custom0/", kFolder + "custom2/", kFolder + "custom1/"}));
    EXPECT_EQ(value(kFolder + "custom0/", "binding"), QStringLiteral("<Super>d"));
}

TEST_F(GnomeShortcutsTest, ChangesMadeInTheDesktopsSettingsAreAnnounced) {
    int changes = 0;
    shortcuts->setOnChanged([&changes] { ++changes; });
    addUserEntry(QStringLiteral("custom0/"), QStringLiteral("Dictation"),
                 QStringLiteral("/usr/bin/tandril --toggle-dictation"), QString());
    ASSERT_TRUE(test::spinUntil([&] { return changes > 0; }));
    EXPECT_EQ(shortcuts->entry(Action::Dictate), (DesktopShortcuts::Entry{true, QString()}))
        << "an entry without keys runs nothing yet";
    const int before = changes;
    GSettings* entry = settings(kEntrySchema, kFolder + "custom0/");
    g_settings_set_string(entry, "binding", "<Control><Alt>space");
    g_object_unref(entry);
    ASSERT_TRUE(test::spinUntil([&] { return changes > before; }));
    EXPECT_EQ(shortcuts->entry(Action::Dictate).keys, QStringLiteral("Ctrl+Alt+Space"));
}

TEST(Accelerator, ReadsEverySpellingOfGnomesModifiersAndShowsTheChord) {
    struct Case {
        const char* text;
        const char* display;  // nullptr: not an accelerator
    };
    const Case cases[] = {
        {"<Control><Alt>space", "Ctrl+Alt+Space"},
        {"<Primary><Alt>space", "Ctrl+Alt+Space"},
        {"<Ctrl><Shift><Alt>SPACE", "Ctrl+Alt+Shift+Space"},
        {"<Super>d", "Super+D"},
        {"<Mod4><Shift>Page_Up", "Shift+Super+Page Up"},
        {"Print", "Print"},
        {"", nullptr},
        {"<Control>", nullptr},
        {"<Control", nullptr},
        {"<Banana>x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Accelerator::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.has_value(), c.display != nullptr);
        if (parsed) {
            EXPECT_EQ(parsed->display(), QString::fromUtf8(c.display));
        }
    }
    EXPECT_EQ(Accelerator::parse("<Primary><Alt>space"), Accelerator::parse("<Alt><Control>Space"));
    EXPECT_NE(Accelerator::parse("<Control><Alt>space"),
              Accelerator::parse("<Control><Alt><Shift>space"));
}

}  // namespace
}  // namespace pralo

// GNOME's custom keyboard shortcuts through GSettings, with the desktop's own
// compiled schemas (gnome-settings-daemon's media keys, the window manager's
// and the shell's keybindings) over a private in-memory settings store: what
// is added at a click, which chords count as taken and by what, that an
// entry of the user's is never replaced, that the command runs the program
// whatever its path holds, and that what the settings do not take is told
// and never left half made.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "core/paths.h"
#include "platform/linux/gnome_shortcuts.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using Action = DesktopShortcuts::Action;

const char* const kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
const char* const kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const QString kFolder =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
const QString kProgram = QStringLiteral("/home/ann/.local/bin/tandril");

// A settings store that does not take some writes, as a desktop's can fail:
// a key that is locked (its write is refused), or a write that is taken and
// lost (the store puts the old value back, as dconf does when its service
// fails). Keys are named by how their path ends.
struct Faults {
    std::set<std::string> locked;
    std::set<std::string> lost;
    bool matches(const std::set<std::string>& keys, const gchar* key) const {
        const std::string path(key);
        for (const std::string& end : keys) {
            if (path.ends_with(end)) return true;
        }
        return false;
    }
};

// The store's faults now (the store is made on the test's thread only).
Faults& faults() {
    static Faults current;
    return current;
}

GSettingsBackendClass* memoryClass = nullptr;

gboolean faultyWritable(GSettingsBackend* backend, const gchar* key) {
    return !faults().matches(faults().locked, key) && memoryClass->get_writable(backend, key);
}

gboolean faultyWrite(GSettingsBackend* backend, const gchar* key, GVariant* value,
                     gpointer origin) {
    if (faults().matches(faults().locked, key)) return FALSE;
    if (faults().matches(faults().lost, key)) return TRUE;  // taken, and not kept
    return memoryClass->write(backend, key, value, origin);
}

// An in-memory store with the faults above.
GSettingsBackend* faultyBackend() {
    static const GType type = [] {
        GSettingsBackend* memory = g_memory_settings_backend_new();
        const GType parent = G_TYPE_FROM_INSTANCE(memory);
        g_object_unref(memory);
        GTypeQuery query{};
        g_type_query(parent, &query);
        GTypeInfo info{};
        info.class_size = guint16(query.class_size);
        info.instance_size = guint16(query.instance_size);
        info.class_init = [](gpointer klass, gpointer) {
            auto* backend = static_cast<GSettingsBackendClass*>(klass);
            memoryClass = static_cast<GSettingsBackendClass*>(g_type_class_peek_parent(klass));
            backend->get_writable = faultyWritable;
            backend->write = faultyWrite;
            // Writing several keys at once is not what these writes use.
            backend->write_tree = [](GSettingsBackend*, GTree*, gpointer) -> gboolean {
                return FALSE;
            };
        };
        return g_type_register_static(parent, "PraloFaultySettingsBackend", &info, GTypeFlags(0));
    }();
    return static_cast<GSettingsBackend*>(g_object_new(type, nullptr));
}

// One desktop's settings, in memory, as another program (GNOME's Settings)
// sees and edits them.
class GnomeShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        faults() = {};
        backend = faultyBackend();
        shortcuts = GnomeShortcuts::create(kProgram, backend);
        ASSERT_TRUE(shortcuts) << "gnome-settings-daemon-common's schemas are needed";
    }
    void TearDown() override {
        shortcuts.reset();
        g_object_unref(backend);
    }

    // `store`: another store than the test's.
    GSettings* settings(const char* schemaId, const QString& path = QString(),
                        GSettingsBackend* store = nullptr) {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
        GSettings* settings = g_settings_new_full(
            schema, store ? store : backend, path.isEmpty() ? nullptr : path.toUtf8().constData());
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

    QString value(const QString& path, const char* key, GSettingsBackend* store = nullptr) {
        GSettings* entry = settings(kEntrySchema, path, store);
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

    QString logText() const { return QString::fromUtf8(test::readAll(Paths::logFile())); }

    test::TempHome home;  // the log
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

// gnome-settings-daemon runs a custom shortcut's command through GLib's
// desktop-entry command line, with each "%" escaped first (so none is taken
// for a field code such as "%f"): the command written for the program's path
// runs that very program with the option, whatever the path holds (spaces,
// quotes, "%"), and is found again as the program's own. A command that
// names a program of that name where none is (what a "%" taken for a field
// code would leave of the path) runs nothing, and is not.
TEST_F(GnomeShortcutsTest, TheCommandRunsTheProgramWhateverItsPathHolds) {
    struct Case {
        const char* folder;
        const char* stored;  // the command as stored, after the folder's path
    };
    const Case cases[] = {
        {"plain", "/plain/tandril --toggle-dictation"},
        {"My Apps", "/My Apps/tandril' --toggle-dictation"},
        {"50%f off", "/50%f off/tandril' --toggle-dictation"},
        {"100%", "/100%/tandril' --toggle-dictation"},
        {"%%u and %c", "/%%u and %c/tandril' --toggle-dictation"},
        {"it's \"quoted\"", "/it'\\''s \"quoted\"/tandril' --toggle-dictation"},
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = root.filePath(QString::fromUtf8(c.folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/tandril");
        const QString ran = folder + QStringLiteral("/ran");
        // The program says with what it was run.
        {
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/ran\"\n");
        }
        ASSERT_TRUE(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        GSettingsBackend* store = g_memory_settings_backend_new();
        auto own = GnomeShortcuts::create(program, store);
        ASSERT_TRUE(own);
        ASSERT_EQ(own->add().size(), 2u);
        const QString command = value(kFolder + "custom0/", "command", store);
        const QString quote = QString::fromUtf8(c.folder) == u"plain" ? "" : "'";
        EXPECT_EQ(command, quote + root.path() + QString::fromUtf8(c.stored));
        EXPECT_TRUE(own->entry(Action::Dictate).present) << "found again as its own";

        // As gnome-settings-daemon runs it.
        const QString escaped = QString(command).replace(u'%', QStringLiteral("%%"));
        GError* error = nullptr;
        GAppInfo* app = g_app_info_create_from_commandline(escaped.toUtf8().constData(), nullptr,
                                                           G_APP_INFO_CREATE_NONE, &error);
        ASSERT_TRUE(app) << (error ? error->message : "");
        ASSERT_TRUE(g_app_info_launch(app, nullptr, nullptr, &error))
            << (error ? error->message : "");
        g_object_unref(app);
        // The shell makes the file before the program's line is in it.
        EXPECT_TRUE(test::spinUntil([&] { return test::readAll(ran).endsWith('\n'); }, 10000));
        EXPECT_EQ(test::readAll(ran), QByteArray("--toggle-dictation\n"));

        // The path as a field code would leave it leads nowhere.
        if (command.contains(u'%')) {
            QString fieldCodesTaken = command;
            fieldCodesTaken.remove(QRegularExpression(QStringLiteral("%.")));
            GSettings* entry = settings(kEntrySchema, kFolder + "custom0/", store);
            g_settings_set_string(entry, "command", fieldCodesTaken.toUtf8().constData());
            g_object_unref(entry);
            EXPECT_FALSE(own->entry(Action::Dictate).present) << fieldCodesTaken.toStdString();
        }
        own.reset();
        g_object_unref(store);
    }
}

// A write the desktop's settings do not take (a locked key, a store that does
// not keep what it took) is told in the log and in what the click says, and
// never as added; a shortcut is added only whole, and listed only once its
// entry is kept, so nothing half made is left behind; what was taken stays.
TEST_F(GnomeShortcutsTest, AWriteTheSettingsDoNotTakeIsToldAndLeavesNothingHalfMade) {
    // The person is told in plain words; the log keeps the settings' own.
    const QString both = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: %1.");
    const QString dictate = QStringLiteral("GNOME did not add Ctrl+Alt+Space for dictating: %1.");
    const QString command =
        QStringLiteral("GNOME did not add Ctrl+Alt+Shift+Space for AI commands: %1.");
    const QString locked = QStringLiteral("custom keyboard shortcuts are locked on this computer");
    const QString notSaved = QStringLiteral("its settings could not be saved");
    struct Logged {
        const char* line;
        int count;
    };
    struct Case {
        const char* name;
        Faults faults;
        std::vector<Action> added;
        QString failure;  // what the click says
        int errors;       // error lines in the log
        Logged why;       // the settings' own reason, in the log
    };
    const std::vector<Case> cases = {
        {"the list is locked",
         {{"media-keys/custom-keybindings"}, {}},
         {},
         both.arg(locked),
         2,
         {": its setting \"custom-keybindings\" is locked\n", 2}},
        {"every command is locked",
         {{"/command"}, {}},
         {},
         both.arg(locked),
         2,
         {": its setting \"command\" is locked\n", 2}},
        {"the second entry is locked",
         {{"custom1/name"}, {}},
         {Action::Dictate},
         command.arg(locked),
         1,
         {": its setting \"name\" is locked\n", 1}},
        {"the list is not kept",
         {{}, {"media-keys/custom-keybindings"}},
         {},
         both.arg(notSaved),
         2,
         {": the desktop's settings store did not keep the list of custom shortcuts\n", 2}},
        {"the second command is not kept",
         {{}, {"custom1/command"}},
         {Action::Dictate},
         command.arg(notSaved),
         1,
         {": the desktop's settings store did not keep it\n", 1}},
        {"each for a reason of its own",
         {{"custom1/name"}, {"custom0/command"}},
         {},
         command.arg(locked) + u' ' + dictate.arg(notSaved),
         2,
         {": the desktop's settings store did not keep it\n", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.reset();
        g_object_unref(backend);
        faults() = {};
        backend = faultyBackend();
        shortcuts = GnomeShortcuts::create(kProgram, backend);
        QFile::remove(Paths::logFile());
        faults() = c.faults;

        std::vector<Action> added;
        for (const DesktopShortcuts::Added& one : shortcuts->add()) added.push_back(one.action);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(shortcuts->addFailure(), c.failure);
        // What was kept is told once the store has answered for it.
        test::spinUntil([&] {
            return logText().count("[Pralo] Added the GNOME keyboard shortcut") ==
                   qsizetype(added.size());
        });
        const QString log = logText();
        EXPECT_EQ(log.count("[Pralo] ERROR: Could not add the GNOME keyboard shortcut"), c.errors)
            << log.toStdString();
        EXPECT_EQ(log.count(QString::fromUtf8(c.why.line)), c.why.count) << log.toStdString();
        EXPECT_EQ(log.count("[Pralo] Added the GNOME keyboard shortcut"), qsizetype(added.size()))
            << log.toStdString();

        // Only what was added is listed, and nothing else is left behind.
        faults() = {};
        QStringList listed;
        for (size_t i = 0; i < added.size(); ++i) {
            listed << kFolder + QStringLiteral("custom%1/").arg(i);
        }
        EXPECT_EQ(list(), listed);
        for (int i = int(added.size()); i < 2; ++i) {
            const QString path = kFolder + QStringLiteral("custom%1/").arg(i);
            for (const char* key : {"name", "command", "binding"}) {
                EXPECT_EQ(value(path, key), QString()) << path.toStdString() << " " << key;
            }
        }
        EXPECT_EQ(shortcuts->entry(Action::Dictate).present, !c.added.empty());
        EXPECT_FALSE(shortcuts->entry(Action::Command).present);
        // With the store well again, the next click adds what is missing.
        EXPECT_EQ(shortcuts->add().size(), 2 - added.size());
        EXPECT_EQ(shortcuts->addFailure(), QString());
    }
}

// The desktop's store answers for its writes later (dconf's service): the
// click is not held up by it, a shortcut is logged as added only once the
// store has kept it, and one it did not keep is taken out then, told in the
// log and in what the last add could not write, and announced.
TEST_F(GnomeShortcutsTest, AShortcutTheStoreDropsAfterTheClickIsTakenOutAndTold) {
    int changes = 0;
    shortcuts->setOnChanged([&changes] { ++changes; });
    const std::vector<DesktopShortcuts::Added> added = shortcuts->add();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_FALSE(logText().contains("[Pralo] Added the GNOME keyboard shortcut"))
        << "not before the store has answered";
    EXPECT_TRUE(shortcuts->adding()) << "under way until the store has answered";
    // The store's answer: it did not keep the second entry's command.
    GSettings* entry = settings(kEntrySchema, kFolder + "custom1/");
    g_settings_reset(entry, "command");
    g_object_unref(entry);

    const QString failure = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Shift+Space for AI commands: its settings could not be "
        "saved.");
    ASSERT_TRUE(test::spinUntil([&] { return shortcuts->addFailure() == failure; }))
        << shortcuts->addFailure().toStdString();
    const QString log = logText();
    EXPECT_EQ(log.count("[Pralo] Added the GNOME keyboard shortcut Ctrl+Alt+Space: "), 1)
        << log.toStdString();
    EXPECT_FALSE(log.contains("[Pralo] Added the GNOME keyboard shortcut Ctrl+Alt+Shift+Space"));
    EXPECT_EQ(log.count("[Pralo] ERROR: Could not add the GNOME keyboard shortcut "
                        "Ctrl+Alt+Shift+Space for AI commands: the desktop's settings store did "
                        "not keep it\n"),
              1)
        << log.toStdString();
    EXPECT_EQ(list(), QStringList{kFolder + "custom0/"}) << "nothing half made is listed";
    for (const char* key : {"name", "command", "binding"}) {
        EXPECT_EQ(value(kFolder + "custom1/", key), QString()) << key;
    }
    EXPECT_TRUE(shortcuts->entry(Action::Dictate).present);
    EXPECT_FALSE(shortcuts->entry(Action::Command).present);
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(shortcuts->adding());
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
                 kProgram + QStringLiteral(" --toggle-dictation"), QString());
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

/*
 * Tests the settings store: loading, repairing and saving the JSON settings file under a temporary
 * home folder. Each test starts from a fresh home, either through the fixture or a scoped
 * TempHome. It writes, damages or removes the settings file, calls load() or save() on a Config,
 * and compares the file on disk, its permission bits and any copies moved aside with expectations.
 * The helpers parse the saved file, list the aside copies and compare against a hand-written table
 * of defaults. Failed saves are observed through captured stderr and the announced save problems.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "support/save_failures.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::modeOf;
using pralo::test::readAll;
using pralo::test::TempHome;

namespace {

// The file a first start writes, minus the random identifier. Written out by
// hand so that a wrong key name or default in the code shows up here.
const char* const kDefaults = R"({
    "hotkey": "ctrl_l",
    "whisper_model": "base",
    "language": "auto",
    "play_sounds": true,
    "sound_scheme": "gentle",
    "sample_rate": 16000,
    "show_overlay": true,
    "continuous_mode": false,
    "voice_commands": true,
    "silence_notification": true,
    "voice_isolation": false,
    "smart_rewrite": true,
    "auto_capitalize": true,
    "show_app_in_pill": true,
    "offline_mode": false,
    "output_mode": "transcribe",
    "custom_vocabulary": [],
    "profession_vocabulary": [],
    "smart_rewrite_model": "groq",
    "stt_engine": "stt80",
    "smart_rewrite_style": "full",
    "device_id": "",
    "profession": "",
    "dictation_mode": "work",
    "lawyer_practice_areas": [],
    "profession_role": "",
    "profession_specialties": [],
    "dictation_types": [],
    "meeting_email_recipients": [],
    "mic_mode": "studio"
})";

// A parse error in the table would give an empty object, so every comparison against the defaults
// would then fail.
QJsonObject defaults() {
    return QJsonDocument::fromJson(kDefaults).object();
}

// Records a test failure, showing the first 200 bytes, but does not abort when the text is not a
// JSON object; an empty object is returned in that case.
QJsonObject parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.left(200).toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

QJsonObject savedFile() {
    return parseObject(readAll(Paths::configFile()));
}

void writeConfig(const QByteArray& bytes) {
    pralo::test::writeAll(Paths::configFile(), bytes);
}

// Compact text is written so that a later byte-for-byte comparison can prove that loading left the
// file untouched.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The files that repair moved out of the way.
QStringList movedAside() {
    // Hidden entries and folders are listed too, so an aside folder counts as well (as when a
    // folder stood where the file belongs).
    return QDir(Paths::dataDir())
        .entryList({QStringLiteral("config.json.bad-*")}, QDir::Files | QDir::Dirs | QDir::Hidden);
}

// Accepts only the upper-case form of a version-4 UUID, with version digit 4 and variant digit 8,
// 9, A or B. A lower-case or hand-written identifier fails.
bool isNewDeviceId(const QString& id) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    return pattern.match(id).hasMatch();
}

// Every member of `actual` except device_id equals `expected`, and there are
// exactly thirty.
void expectSameExceptId(QJsonObject actual, QJsonObject expected) {
    // Thirty is the number of keys in the defaults table, so a missing or extra key fails here
    // before the contents are compared.
    EXPECT_EQ(actual.size(), 30);
    // The identifier is dropped from both sides because a newly generated one is random.
    actual.remove(QStringLiteral("device_id"));
    expected.remove(QStringLiteral("device_id"));
    EXPECT_EQ(actual, expected);
}

// Each call builds a new Config and loads it, so it reads whatever the current temporary home
// holds at that moment.
Config loaded() {
    Config config;
    config.load();
    return config;
}

}  // namespace

class ConfigTest : public pralo::test::TempHomeTest {};

TEST_F(ConfigTest, FirstStartWritesDefaultsWithNewIdentifierInPrivateFolder) {
    // The data folder must not exist yet, so load() has to create it; the mode checks below then
    // test the folder it made.
    ASSERT_FALSE(QFileInfo::exists(Paths::dataDir()));
    const Config config = loaded();

    EXPECT_TRUE(isNewDeviceId(config.deviceId)) << config.deviceId.toStdString();
    const QJsonObject file = savedFile();
    expectSameExceptId(file, defaults());
    EXPECT_EQ(file.value("device_id").toString(), config.deviceId);
    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);
    EXPECT_EQ(modeOf(Paths::configFile()), 0600);
    EXPECT_TRUE(movedAside().isEmpty());

    // A second device gets its own identifier.
    TempHome other;
    // While the nested TempHome lives, loading starts again from a home without settings, so a
    // second random identifier is made.
    EXPECT_NE(loaded().deviceId, config.deviceId);
}

TEST_F(ConfigTest, AFailedSaveIsAnErrorAndTheSettingsAreWrittenLater) {
    Config config = loaded();
    const QByteArray before = readAll(Paths::configFile());
    pralo::test::SaveProblemsAnnounced saveProblems;
    const QList<SaveProblem>& announced = saveProblems.problems;

    // Stderr is captured so that the logged errors of both saves can be counted.
    testing::internal::CaptureStderr();
    {
        // Two saves fail under the limit; each must log its own error, yet only one notice may be
        // announced and the change flag must stay set.
        pralo::test::FileSizeLimit full(256);  // as on a full disk
        config.meetingEmailRecipients = {"ann@example.com"};
        config.save();
        config.playSounds = false;
        config.save();
    }
    const QString logged = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(logged.count("[Pralo] ERROR: Settings could not be saved to " + Paths::configFile() +
                           ": File too large"),
              2)
        << logged.toStdString();
    // Events are processed before counting, so the count includes any notice that is still waiting
    // in the event loop.
    QCoreApplication::processEvents();
    ASSERT_EQ(announced.size(), 1) << "told once, not at every failed save";
    EXPECT_EQ(announced[0].kind, "settings");
    EXPECT_EQ(announced[0].summary, "Settings not yet saved");
    EXPECT_EQ(announced[0].body, "File too large. The new settings apply for now.");
    EXPECT_TRUE(config.hasUnsavedChanges());
    // The in-memory settings keep both changes while the file still holds the bytes from before
    // the failed saves.
    EXPECT_EQ(readAll(Paths::configFile()), before) << "the old file stays whole";

    // The quit writes what is kept; nothing more when nothing is.
    config.saveIfUnsaved();
    EXPECT_FALSE(config.hasUnsavedChanges());
    const QJsonObject file = savedFile();
    EXPECT_EQ(file.value("meeting_email_recipients").toArray(), QJsonArray{"ann@example.com"});
    EXPECT_FALSE(file.value("play_sounds").toBool());
    QFile::remove(Paths::configFile());
    // Because the flag was cleared, this call must not recreate the removed file.
    config.saveIfUnsaved();
    EXPECT_FALSE(QFileInfo::exists(Paths::configFile()));
}

// What the notice says fits the cause: nothing to do about a file-size
// limit, but a data folder gone (a file in its place) is named.
TEST_F(ConfigTest, TheNoticeOfAFailedSaveSaysWhatToDo) {
    Config config = loaded();
    pralo::test::SaveProblemsAnnounced saveProblems;
    testing::internal::CaptureStderr();
    // A plain file replaces the data folder, so the save fails on a missing folder rather than on
    // size, and the notice names the folder instead of giving the file-size message.
    ASSERT_TRUE(QDir(Paths::dataDir()).removeRecursively());
    pralo::test::writeAll(Paths::dataDir(), "not a folder");
    config.playSounds = false;
    config.save();
    // The captured error output is discarded; only the announced notice is checked.
    testing::internal::GetCapturedStderr();
    QCoreApplication::processEvents();
    ASSERT_EQ(saveProblems.problems.size(), 1);
    EXPECT_EQ(saveProblems.problems[0].body, "~/.pralo is missing. The new settings apply for now.")
        << saveProblems.problems[0].body.toStdString();
    EXPECT_TRUE(config.hasUnsavedChanges());
    QFile::remove(Paths::dataDir());
}

TEST_F(ConfigTest, EveryKeyLoadsAndSavesBackUnchanged) {
    // Every key holds a non-default value, including text with quotes, a newline and non-ASCII
    // characters. A key that is dropped, renamed or altered by loading or saving then shows up in
    // the comparison.
    const QJsonObject file{
        {"hotkey", "option_r"},
        {"whisper_model", "large-v3"},
        {"language", "de"},
        {"play_sounds", false},
        {"sound_scheme", "crisp"},
        {"sample_rate", 48000},
        {"show_overlay", false},
        {"continuous_mode", true},
        {"voice_commands", false},
        {"silence_notification", false},
        {"voice_isolation", true},
        {"smart_rewrite", false},
        {"auto_capitalize", false},
        {"show_app_in_pill", false},
        {"offline_mode", true},
        {"output_mode", "translate"},
        {"custom_vocabulary", QJsonArray{"Kubernetes", "say \"hi\"\nthere", "Zürich 🚀"}},
        {"profession_vocabulary", QJsonArray{"stent", "angioplasty"}},
        {"smart_rewrite_model", "gemini"},
        {"stt_engine", "stt81"},
        {"smart_rewrite_style", "minimal"},
        {"device_id", "KEEP-ME"},
        {"profession", "lawyer"},
        {"dictation_mode", "personal"},
        {"lawyer_practice_areas", QJsonArray{"tax", "ip"}},
        {"profession_role", "partner"},
        {"profession_specialties", QJsonArray{"litigation"}},
        {"dictation_types", QJsonArray{"emails", "memos"}},
        {"meeting_email_recipients", QJsonArray{"a@example.com"}},
        {"mic_mode", "airpods"},
    };
    ASSERT_EQ(file.size(), 30);
    const QByteArray original = json(file);
    writeConfig(original);

    Config config = loaded();
    // A complete, valid file needs no migration, so load() must leave its bytes exactly as
    // written.
    EXPECT_EQ(readAll(Paths::configFile()), original) << "nothing to migrate: no save";
    EXPECT_EQ(config.customVocabulary,
              QStringList({"Kubernetes", "say \"hi\"\nthere", "Zürich 🚀"}));
    EXPECT_EQ(config.sampleRate, 48000);
    EXPECT_TRUE(config.continuousMode);

    config.save();
    // The unusual identifier is kept as given and not replaced, and every other value is written
    // back unchanged.
    EXPECT_EQ(savedFile(), file);
}

// One member at a time, in a file that is otherwise valid: what the saved file
// holds for that key afterwards. Every other key must stay at its default.
TEST_F(ConfigTest, LenientTypeRulesPerKey) {
    struct Case {
        const char* key;
        const char* given;     // JSON text of the member's value
        const char* expected;  // JSON text of the value after loading
        bool dropped;          // the value is lost at the next save: a copy is kept first
    };
    // A value of the wrong type falls back to the default, and null does so silently. A wrong
    // non-null value is marked dropped: the original file is copied aside before the next save
    // loses it. For example, 2 for a boolean is neither 0 nor 1, so play_sounds stays true and a
    // copy is made. 1e12 is integral but out of range for the integer, so sample_rate falls back
    // to 16000.
    const Case cases[] = {
        // strings take only strings
        {"language", R"("de")", R"("de")", false},
        {"language", "5", R"("auto")", true},
        {"language", "null", R"("auto")", false},
        {"hotkey", "true", R"("ctrl_l")", true},
        {"profession", R"({"a": 1})", R"("")", true},
        {"mic_mode", R"(["airpods"])", R"("studio")", true},
        // booleans take booleans and the numbers 0 and 1
        {"play_sounds", "false", "false", false},
        {"play_sounds", "0", "false", false},
        {"continuous_mode", "1", "true", false},
        {"continuous_mode", "1.0", "true", false},
        {"play_sounds", "2", "true", true},
        {"play_sounds", "-1", "true", true},
        {"continuous_mode", "0.5", "false", true},
        {"play_sounds", R"("false")", "true", true},
        {"play_sounds", "null", "true", false},
        {"offline_mode", "[]", "false", true},
        // the integer takes integral numbers and booleans
        {"sample_rate", "44100", "44100", false},
        {"sample_rate", "44100.0", "44100", false},
        {"sample_rate", "-8000", "-8000", false},
        {"sample_rate", "true", "1", false},
        {"sample_rate", "false", "0", false},
        {"sample_rate", R"("16000")", "16000", true},
        {"sample_rate", "44100.5", "16000", true},
        {"sample_rate", "1e12", "16000", true},
        {"sample_rate", "null", "16000", false},
        // arrays only when every element is a string
        {"custom_vocabulary", R"(["a", "b"])", R"(["a", "b"])", false},
        {"custom_vocabulary", R"(["a", 1])", "[]", true},
        {"custom_vocabulary", R"(["a", null])", "[]", true},
        {"custom_vocabulary", R"([["a"]])", "[]", true},
        {"custom_vocabulary", R"("a")", "[]", true},
        {"dictation_types", "null", "[]", false},
        {"meeting_email_recipients", "[]", "[]", false},
    };
    // Each case runs in its own fresh home, so the copies and log lines of one case do not count
    // in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ": " + c.given);
        TempHome fresh;
        // The file holds only the identifier and the key under test, for example {"device_id":
        // "ID-1", "sample_rate": 44100.0}, so every other key must come out at its default.
        const QByteArray file =
            QByteArray(R"({"device_id": "ID-1", ")") + c.key + "\": " + c.given + "}";
        writeConfig(file);

        Config config = loaded();
        ASSERT_EQ(readAll(Paths::configFile()), file) << "loading alone must not rewrite";
        config.save();
        // Saving twice checks that the copy is made once, not once per save: a dropped value must
        // leave exactly one aside file and one log line.
        config.save();  // one copy, not one per save

        const QStringList kept = movedAside();
        const QString log = QString::fromUtf8(readAll(Paths::logFile()));
        // A dropped value leaves one copy with the original bytes, mode 0600, named in the log.
        // Otherwise there is no copy and the log stays empty.
        if (c.dropped) {
            ASSERT_EQ(kept.size(), 1);
            const QString copy = Paths::dataDir() + '/' + kept.first();
            EXPECT_EQ(readAll(copy), file);
            EXPECT_EQ(modeOf(copy), 0600);
            EXPECT_EQ(log,
                      "[Pralo] Settings: kept a copy of config.json with unreadable values as " +
                          copy + "\n");
        } else {
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_TRUE(log.isEmpty());
        }

        QJsonObject expected = defaults();
        expected.insert(
            c.key, QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().first());
        expected.insert("device_id", "ID-1");
        EXPECT_EQ(savedFile(), expected);
    }
}

// Retired names (f6 and option_l here) become ctrl_l, and the file is rewritten during load with
// the other values such as language and the identifier kept.
TEST_F(ConfigTest, RetiredHotkeysMigrateAndAreSavedAtOnce) {
    struct Case {
        QJsonObject file;
        QJsonObject changes;  // besides the defaults, what the rewritten file holds
    };
    const Case cases[] = {
        {{{"hotkey", "f6"}, {"device_id", "ABC"}}, {{"hotkey", "ctrl_l"}}},
        {{{"hotkey", "option_l"}, {"language", "de"}, {"device_id", "ABC"}},
         {{"hotkey", "ctrl_l"}, {"language", "de"}}},
    };
    for (const Case& c : cases) {
        TempHome fresh;
        writeConfig(json(c.file));
        const Config config = loaded();
        EXPECT_EQ(config.hotkey, "ctrl_l");
        EXPECT_EQ(config.deviceId, "ABC");

        QJsonObject expected = defaults();
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
            expected.insert(it.key(), it.value());
        }
        expected.insert("device_id", "ABC");
        EXPECT_EQ(savedFile(), expected);
    }

    // Names that are merely unknown stay as they are, and cause no save.
    for (const char* name : {"option_r", "F6", "hyper"}) {
        TempHome fresh;
        const QByteArray file = json({{"hotkey", name}, {"device_id", "ABC"}});
        writeConfig(file);
        EXPECT_EQ(loaded().hotkey, name);
        EXPECT_EQ(readAll(Paths::configFile()), file);
    }
}

TEST_F(ConfigTest, MissingOrEmptyIdentifierIsGeneratedAndSaved) {
    // A missing, empty, null or numeric identifier is replaced by a new one and saved, with the
    // language kept and everything else at its defaults.
    for (const QJsonObject& file :
         {QJsonObject{{"language", "fr"}}, QJsonObject{{"language", "fr"}, {"device_id", ""}},
          QJsonObject{{"language", "fr"}, {"device_id", QJsonValue::Null}},
          QJsonObject{{"language", "fr"}, {"device_id", 42}}}) {
        SCOPED_TRACE(json(file).toStdString());
        TempHome fresh;
        writeConfig(json(file));
        const Config config = loaded();
        EXPECT_TRUE(isNewDeviceId(config.deviceId));
        const QJsonObject saved = savedFile();
        EXPECT_EQ(saved.value("device_id").toString(), config.deviceId);
        EXPECT_EQ(saved.value("language").toString(), "fr");
        QJsonObject expected = defaults();
        expected.insert("language", "fr");
        expectSameExceptId(saved, expected);
        // A number where the identifier belongs is lost by this very save.
        const bool dropped = file.value("device_id").isDouble();
        ASSERT_EQ(movedAside().size(), dropped ? 1 : 0);
        if (dropped) {
            EXPECT_EQ(readAll(Paths::dataDir() + '/' + movedAside().first()), json(file));
        }
    }
}

TEST_F(ConfigTest, UnusableFileIsMovedAsideThenReplacedByDefaults) {
    // None of these can be read as one JSON object: empty or blank text, plain words, top-level
    // arrays, strings, numbers or null, truncated text, trailing text after an object, raw bytes,
    // deep nesting, and a NUL byte after a valid object.
    const QByteArray cases[] = {
        "",
        "   \n",
        "not json at all",
        "[]",
        R"([{"hotkey": "shift_l"}])",
        R"("a string")",
        "42",
        "null",
        R"({"hotkey": "shift_l", )",
        R"({"hotkey": "shift_l"} trailing)",
        QByteArray("\xff\xfe{\x00\x01", 6),
        QByteArray(100000, '['),  // nesting far beyond any parser's limit
        R"({"hotkey": "shift_l"})" + QByteArray(1, '\0'),
    };
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.toStdString());
        TempHome fresh;
        writeConfig(content);

        // In each case the whole file is moved aside and logged, and a 0600 file of defaults with
        // a new identifier is written in its place.
        const Config config = loaded();
        EXPECT_EQ(config.hotkey, "ctrl_l");
        EXPECT_TRUE(isNewDeviceId(config.deviceId));
        expectSameExceptId(savedFile(), defaults());
        EXPECT_EQ(modeOf(Paths::configFile()), 0600);

        const QStringList aside = movedAside();
        ASSERT_EQ(aside.size(), 1);
        const QString moved = Paths::dataDir() + '/' + aside.first();
        // The aside copy keeps the exact original bytes, and the log holds one error line naming
        // its new location.
        EXPECT_EQ(readAll(moved), content);
        EXPECT_EQ(
            readAll(Paths::logFile()),
            "[Pralo] ERROR: config.json could not be read; moved it to " + moved.toUtf8() + "\n");
    }
}

// A settings file whose only fault is its rights (mode 000 after a copy or a
// restore) is made private-readable again and read: every setting stays, and
// nothing is moved aside or rewritten. (Where the tests run as root, the file
// is closed only to a thread that has given up the right to read any file.)
TEST_F(ConfigTest, AFileThatOnlyLostItsRightsIsReadAgainNotReplaced) {
    // Besides known keys, the file holds one key this version does not know. It must survive both
    // the read and the later save.
    const QByteArray content =
        R"({"language": "de", "device_id": "0A1B2C3D-0000-4000-8000-000000000001",
            "custom_vocabulary": ["Tandril", "Qt"], "a_newer_setting": 7})";
    pralo::test::writeAll(Paths::configFile(), content);
    // Mode 0 removes every permission bit; load() is expected to restore 0600 and read the file
    // rather than move it aside.
    ASSERT_EQ(::chmod(QFile::encodeName(Paths::configFile()).constData(), 0), 0);
    Config config;
    // Loading runs on its own thread so that the overrides are given up only there. join()
    // completes the load before the checks read the result.
    std::thread([&] {
        pralo::test::dropFolderOverrides();
        config.load();
    }).join();
    EXPECT_EQ(config.language, "de");
    EXPECT_EQ(config.deviceId, "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(config.customVocabulary, (QStringList{"Tandril", "Qt"}));
    EXPECT_EQ(pralo::test::modeOf(Paths::configFile()), 0600);
    EXPECT_EQ(pralo::test::readAll(Paths::configFile()), content) << "read, not rewritten";
    // No aside entry of any kind may appear, so restoring the rights never falls through to the
    // repair path.
    EXPECT_EQ(QDir(Paths::dataDir()).entryList({"config.json.bad-*"}, QDir::AllEntries).size(), 0);
    // Its values go on being written with the next change.
    config.playSounds = false;
    // The next save writes the full file, still carrying the unknown key and its value 7.
    config.save();
    const QJsonObject saved =
        QJsonDocument::fromJson(pralo::test::readAll(Paths::configFile())).object();
    EXPECT_EQ(saved.value("language").toString(), "de");
    EXPECT_EQ(saved.value("a_newer_setting").toInt(), 7);
}

// The file is 100 MiB but holds only the opening of an object. It must be set aside whole, with
// the copy keeping its full size, and the settings come out at their defaults.
TEST_F(ConfigTest, HugeFileIsNotReadButKeptAside) {
    ASSERT_TRUE(Paths::ensureDataDir());
    {
        QFile file(Paths::configFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"hotkey": "shift_l", "padding": ")");
        ASSERT_TRUE(file.resize(100LL * 1024 * 1024));  // sparse: costs no disk
    }

    const Config config = loaded();
    EXPECT_EQ(config.hotkey, "ctrl_l");
    expectSameExceptId(savedFile(), defaults());
    const QStringList aside = movedAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(Paths::dataDir() + '/' + aside.first()).size(), 100LL * 1024 * 1024);
}

TEST_F(ConfigTest, LargeDictionaryFromGlossaryImportsStillLoads) {
    // A few megabytes of terms are a legitimate file, not a hostile one.
    QJsonArray terms;
    for (int i = 0; i < 200000; ++i) terms.append(QStringLiteral("term-%1").arg(i));
    QJsonObject file{{"device_id", "ABC"}, {"custom_vocabulary", terms}};
    writeConfig(json(file));
    // 200000 terms come to more than 2 MiB. They must load in full with no aside copy, so any size
    // limit lies above this and below the 100 MiB of the previous test.
    ASSERT_GT(QFileInfo(Paths::configFile()).size(), 2 * 1024 * 1024);

    const Config config = loaded();
    EXPECT_EQ(config.customVocabulary.size(), 200000);
    EXPECT_TRUE(movedAside().isEmpty());
}

TEST_F(ConfigTest, FolderInPlaceOfFileIsMovedAside) {
    // mkpath makes a folder at the file's own path; load() must move it aside and write a default
    // file in its place.
    ASSERT_TRUE(QDir().mkpath(Paths::configFile()));
    const Config config = loaded();
    expectSameExceptId(savedFile(), defaults());
    EXPECT_EQ(movedAside().size(), 1);
}

// Keys this version does not know (a newer version's settings) keep their
// JSON values through every rewrite: the one at loading (a retired trigger
// key), a setting changed, another run. This version's settings are written
// as always.
TEST_F(ConfigTest, UnknownKeysSurviveEveryRewriteUnchanged) {
    // The values cover every JSON type, escaped non-ASCII text, nesting and 9007199254740993 (2^53
    // + 1), which a double cannot hold exactly.
    const QJsonObject others = parseObject(R"({
        "future_text": "kept as it is, \u00e9\u00e8 \ud83d\ude00\n",
        "future_empty": "",
        "future_count": 42,
        "future_negative": -7,
        "future_large": 9007199254740993,
        "future_ratio": 0.1,
        "future_flag": false,
        "future_nothing": null,
        "future_list": [1, "two", null, true, {"three": [3.5]}],
        "future_section": {"enabled": true, "names": ["a", "b"], "limits": {"max": 2.5}},
        "future_empty_section": {}
    })");
    QJsonObject file = defaults();
    file.insert("device_id", "ABC");
    file.insert("language", "it");
    // f6 is retired, so the load itself rewrites the file: the first of the three rewrites checked
    // below.
    file.insert("hotkey", "f6");
    for (auto it = others.begin(); it != others.end(); ++it) file.insert(it.key(), it.value());
    writeConfig(QJsonDocument(file).toJson());

    const auto expectKept = [&](const QJsonObject& saved) {
        // Thirty known keys plus the extras means no key is lost or added by a rewrite.
        EXPECT_EQ(saved.size(), 30 + others.size());
        for (auto it = others.begin(); it != others.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_EQ(saved.value(it.key()), it.value());
            EXPECT_EQ(saved.value(it.key()).type(), it.value().type());
        }
    };
    Config config = loaded();  // the retired key: saved at once
    EXPECT_EQ(config.hotkey, "ctrl_l");
    expectKept(savedFile());
    EXPECT_EQ(savedFile().value("hotkey"), QJsonValue("ctrl_l"));
    // The raw bytes are searched so that the check sees the digits as written, not a value parsed
    // back as a double.
    EXPECT_EQ(readAll(Paths::configFile()).count("9007199254740993"), 1)
        << "an integer past a double's precision is written back digit for digit";

    config.language = "de";
    config.meetingEmailRecipients = {"team@example.org"};
    config.save();
    QJsonObject saved = savedFile();
    expectKept(saved);
    EXPECT_EQ(saved.value("language"), QJsonValue("de"));
    EXPECT_EQ(saved.value("meeting_email_recipients"), QJsonArray{"team@example.org"});

    // A new instance reads the file written above, so the unknown keys must also survive a load
    // and a save by another Config.
    Config next = loaded();  // another run, another change
    EXPECT_EQ(next.language, "de");
    next.playSounds = false;
    next.save();
    saved = savedFile();
    expectKept(saved);
    EXPECT_EQ(saved.value("play_sounds"), QJsonValue(false));
    for (const QString& key : defaults().keys())
        EXPECT_TRUE(saved.contains(key)) << key.toStdString();
}

TEST_F(ConfigTest, SaveWritesPrettyPrivateFileAtomically) {
    // Without load(), save() must create the data folder itself with mode 0700.
    Config config;  // defaults, no load: the folder does not exist yet
    config.deviceId = "ABC";
    config.professionVocabulary = {"one", "two"};
    config.save();

    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);
    EXPECT_EQ(modeOf(Paths::configFile()), 0600);
    const QByteArray bytes = readAll(Paths::configFile());
    // Pretty output is checked by finding each key at the start of a line with four spaces of
    // indent, and the array elements at eight.
    for (const QString& key : defaults().keys()) {
        EXPECT_TRUE(bytes.contains("\n    \"" + key.toUtf8() + "\": "))
            << "own line: " << key.toStdString();
    }
    EXPECT_TRUE(bytes.contains("\n        \"one\",\n        \"two\"\n")) << bytes.toStdString();
    QJsonObject expected = defaults();
    expected.insert("device_id", "ABC");
    expected.insert("profession_vocabulary", QJsonArray{"one", "two"});
    EXPECT_EQ(savedFile(), expected);

    // A looser mode on an old file does not survive a save.
    QFile::setPermissions(Paths::configFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadOther);
    config.language = "nl";
    config.save();
    EXPECT_EQ(modeOf(Paths::configFile()), 0600);
    EXPECT_EQ(
        QDir(Paths::dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"config.json"})
        << "no temporary files left behind";
}

TEST_F(ConfigTest, FailedSaveChangesNothingAndNextSaveWrites) {
    Config config;
    config.deviceId = "ABC";
    config.save();
    const QByteArray before = readAll(Paths::configFile());

    // A non-empty folder where the file should go cannot be replaced.
    QFile::remove(Paths::configFile());
    // A folder that holds a file sits at the file's path, so it cannot be replaced. save() must
    // fail quietly, leave the folder in place and leave no temporary file.
    ASSERT_TRUE(QDir().mkpath(Paths::configFile() + "/blocker"));
    config.language = "pt";
    config.save();  // must not throw or crash
    EXPECT_TRUE(QFileInfo(Paths::configFile()).isDir());
    EXPECT_EQ(QDir(Paths::dataDir()).entryList(QDir::Files | QDir::Hidden), QStringList{})
        << "no temporary files left behind";

    ASSERT_TRUE(QDir(Paths::configFile()).removeRecursively());
    // Once the blocking folder is gone, the same Config writes its pending language, showing that
    // the failed save kept the change in memory.
    config.save();
    EXPECT_EQ(savedFile().value("language").toString(), "pt");
    EXPECT_NE(readAll(Paths::configFile()), before);
}

TEST_F(ConfigTest, SharedInstanceIsCreatedOnceEvenFromManyThreads) {
    writeConfig(json({{"device_id", "SHARED"}, {"language", "sv"}}));

    // The shared instance is made once per process, so its first use is
    // watched in a fresh process, whatever other tests of this program did.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::vector<Config*> seen(8, nullptr);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i) {
                threads.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    seen[i] = &Config::shared();
                });
            }
            go = true;
            for (auto& t : threads) t.join();
            bool same = true;
            for (Config* c : seen) same = same && c == seen.front();
            const bool loaded =
                Config::shared().language == "sv" && Config::shared().deviceId == "SHARED";
            std::fprintf(stderr, "same=%d loaded=%d\n", same, loaded);
            std::exit(same && loaded && &Config::shared() == seen.front() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "same=1 loaded=1");
}

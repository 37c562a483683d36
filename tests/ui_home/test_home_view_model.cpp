/*
 * Checks that HomeViewModel starts from the shared Config, writes each change back to Config and
 * the settings file, and keeps its text fields, signals and saves in step with saves made by other
 * parts of the app. The fixture counts every ConfigSaved and MicModeChanged post, so each test
 * zeroes `saves` right before the step it measures. The set-up and `savedElsewhere` also post
 * saves. The offline tests drive a LocalTranscriber over a fake engine factory and advance the
 * fixture's controlled clock to move a set-up through its stages.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "core/notification_center.h"
#include "core/paths.h"
#include "rewrite/profession_tables.h"
#include "speech/local_transcriber.h"
#include "support/fake_speech_engine.h"
#include "ui/home/home_view_model.h"
#include "ui_home/home_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

// Shared fixture: tallies the notifications the model causes and reads back what actually reached
// the settings file on disk.
class HomeViewModelTest : public HomeTest {
protected:
    // Both observers are registered with `context` as their owner object and capture `this`, so
    // each post during a test bumps this fixture's counters.
    HomeViewModelTest() {
        NotificationCenter::shared().observe(QString::fromLatin1(Notifications::ConfigSaved),
                                             &context, [this](const QVariant&) { ++saves; });
        NotificationCenter::shared().observe(QString::fromLatin1(Notifications::MicModeChanged),
                                             &context, [this](const QVariant&) { ++micPosts; });
    }
    // An offline set-up leaves its progress handler installed, as the end of
    // SuccessTurnsOfflineModeOnInEnglish shows; clearing the static here keeps it from carrying
    // into the next test.
    ~HomeViewModelTest() override { LocalTranscriber::progressHandler = nullptr; }

    // Reads the file itself rather than Config::shared(), so a check proves the value was saved
    // and not just held in memory; unparsable content gives an empty object and every lookup then
    // fails.
    QJsonObject settingsFile() const {
        return QJsonDocument::fromJson(readAll(home.file(QStringLiteral(".pralo/config.json"))))
            .object();
    }

    // Somebody else (the tray, dictation, onboarding) changes and saves a setting.
    template <typename Change>
    static void savedElsewhere(Change change) {
        // Writes into the same singleton the model reads, then saves, which posts ConfigSaved as
        // any other part of the app would.
        change(Config::shared());
        Config::shared().save();
    }

    // Owner object passed to NotificationCenter::observe for the fixture's observers and the ones
    // tests add.
    QObject context;
    // ConfigSaved posts seen since the last reset.
    int saves = 0;
    // MicModeChanged posts seen.
    int micPosts = 0;
};

// Commas and line feeds both split, each piece is trimmed and empty pieces are dropped, but inner
// spaces and repeats stay; e.g. " \ta\t, b b ,b b" gives "a", "b b", "b b". Joining uses ", ".
TEST(VocabularyText, SplitsAtCommasAndLineFeedsAndKeepsOrderAndDuplicates) {
    const struct {
        QString text;
        QStringList list;
    } cases[] = {
        {"alpha, beta,,\n gamma ,\n", {"alpha", "beta", "gamma"}},
        {"", {}},
        {" , \n\t,", {}},
        {"one", {"one"}},
        {" \ta\t, b b ,b b", {"a", "b b", "b b"}},
        {"x\ny,z", {"x", "y", "z"}},
    };
    for (const auto& c : cases) {
        // The source text is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(splitVocabularyText(c.text), c.list) << c.text.toStdString();
    }
    EXPECT_EQ(joinVocabulary({"a", "b c"}), "a, b c");
}

TEST_F(HomeViewModelTest, StartsFromTheStoredSettings) {
    savedElsewhere([](Config& c) {
        c.continuousMode = true;
        c.playSounds = false;
        c.language = "de";
        c.outputMode = "translate";
        c.customVocabulary = {"Kubernetes", "gRPC"};
        c.professionVocabulary = {"stat", "PRN"};
        c.profession = "doctor";
        c.dictationMode = "personal";
        c.hotkey = "fn";
        c.micMode = "conference";
        c.offlineMode = true;
    });
    // Zeroed after the setup save so that only the model's construction could add to it.
    saves = 0;
    // The constructor's predicate is what isAppleSilicon reports; a model built with no predicate
    // reports false.
    HomeViewModel vm([] { return true; });
    EXPECT_TRUE(vm.continuousMode());
    EXPECT_FALSE(vm.playSounds());
    EXPECT_TRUE(vm.voiceCommands());
    EXPECT_EQ(vm.language(), "de");
    EXPECT_EQ(vm.outputMode(), "translate");
    EXPECT_EQ(vm.customVocabularyText(), "Kubernetes, gRPC");
    EXPECT_EQ(vm.professionVocabularyText(), "stat, PRN");
    EXPECT_EQ(vm.profession(), "doctor");
    EXPECT_EQ(vm.dictationMode(), "personal");
    EXPECT_EQ(vm.hotkey(), "fn");
    EXPECT_EQ(vm.micMode(), "conference");
    EXPECT_TRUE(vm.offlineMode());
    EXPECT_FALSE(vm.isSettingUpOffline());
    EXPECT_EQ(vm.offlineSetupProgress(), 0.0);
    EXPECT_TRUE(vm.offlineSetupStatus().isEmpty());
    EXPECT_FALSE(vm.showProfileEditor());
    EXPECT_TRUE(vm.isAppleSilicon());
    EXPECT_EQ(saves, 0) << "building the model writes nothing";

    EXPECT_FALSE(HomeViewModel([] { return false; }).isAppleSilicon());
    EXPECT_FALSE(HomeViewModel().isAppleSilicon()) << "no check: the engine cannot run";
}

// Each row ties a JSON key to the model's setter and getter and to the matching Config member, so
// one loop covers all nine switches.
TEST_F(HomeViewModelTest, EachSwitchStoresItsSettingOnEveryWrite) {
    const struct {
        const char* key;
        void (HomeViewModel::*set)(bool);
        bool (HomeViewModel::*get)() const;
        bool Config::*field;
    } switches[] = {
        {"continuous_mode", &HomeViewModel::setContinuousMode, &HomeViewModel::continuousMode,
         &Config::continuousMode},
        {"voice_commands", &HomeViewModel::setVoiceCommands, &HomeViewModel::voiceCommands,
         &Config::voiceCommands},
        {"show_overlay", &HomeViewModel::setShowOverlay, &HomeViewModel::showOverlay,
         &Config::showOverlay},
        {"play_sounds", &HomeViewModel::setPlaySounds, &HomeViewModel::playSounds,
         &Config::playSounds},
        {"silence_notification", &HomeViewModel::setSilenceNotification,
         &HomeViewModel::silenceNotification, &Config::silenceNotification},
        {"voice_isolation", &HomeViewModel::setVoiceIsolation, &HomeViewModel::voiceIsolation,
         &Config::voiceIsolation},
        {"smart_rewrite", &HomeViewModel::setSmartRewrite, &HomeViewModel::smartRewrite,
         &Config::smartRewrite},
        {"auto_capitalize", &HomeViewModel::setAutoCapitalize, &HomeViewModel::autoCapitalize,
         &Config::autoCapitalize},
        {"show_app_in_pill", &HomeViewModel::setShowAppInPill, &HomeViewModel::showAppInPill,
         &Config::showAppInPill},
    };
    HomeViewModel vm;
    for (const auto& s : switches) {
        SCOPED_TRACE(s.key);
        // Flipping whatever the model holds now makes every first write a real change, whatever
        // the defaults are.
        const bool flipped = !(vm.*s.get)();
        // Reset per row so each switch is counted on its own.
        saves = 0;
        (vm.*s.set)(flipped);
        EXPECT_EQ((vm.*s.get)(), flipped);
        EXPECT_EQ(Config::shared().*s.field, flipped);
        EXPECT_EQ(settingsFile().value(QLatin1String(s.key)).toBool(), flipped);
        EXPECT_EQ(saves, 1);
        // The same value again still saves.
        (vm.*s.set)(flipped);
        // Saving is unconditional; only the change signal is filtered, as the next test shows.
        EXPECT_EQ(saves, 2);
    }
}

// The first two calls pass the values the model already holds, so the spies stay at zero; only the
// second pair emits, once each.
TEST_F(HomeViewModelTest, ChangeSignalsOnlyForRealChanges) {
    HomeViewModel vm;
    QSignalSpy sounds(&vm, &HomeViewModel::playSoundsChanged);
    QSignalSpy style(&vm, &HomeViewModel::smartRewriteStyleChanged);
    vm.setPlaySounds(true);
    vm.setSmartRewriteStyle("full");
    EXPECT_EQ(sounds.count(), 0);
    EXPECT_EQ(style.count(), 0);
    vm.setPlaySounds(false);
    vm.setSmartRewriteStyle("minimal");
    ASSERT_EQ(sounds.count(), 1);
    // The first emission's first argument, which is the new value.
    EXPECT_FALSE(sounds.front().front().toBool());
    ASSERT_EQ(style.count(), 1);
    EXPECT_EQ(style.front().front().toString(), "minimal");
    EXPECT_EQ(settingsFile().value("smart_rewrite_style").toString(), "minimal");
}

// The setter stores the parsed list but leaves the model's text exactly as typed, so the cursor's
// text is never rewritten mid-typing; only a fresh model shows the joined list.
TEST_F(HomeViewModelTest, VocabularyIsStoredAsAListAndTheTextStaysAsTyped) {
    HomeViewModel vm;
    const QString typed = QStringLiteral("alpha,beta,,\n gamma ,\n");
    vm.setCustomVocabularyText(typed);
    EXPECT_EQ(Config::shared().customVocabulary, QStringList({"alpha", "beta", "gamma"}));
    EXPECT_EQ(settingsFile().value("custom_vocabulary").toVariant().toStringList(),
              QStringList({"alpha", "beta", "gamma"}));
    EXPECT_EQ(vm.customVocabularyText(), typed) << "typing is not interrupted by the save";

    // Another setting saved meanwhile leaves the typed text alone too.
    vm.setPlaySounds(false);
    EXPECT_EQ(vm.customVocabularyText(), typed);
    // A new window shows the stored list.
    EXPECT_EQ(HomeViewModel().customVocabularyText(), "alpha, beta, gamma");
}

// Each row starts from language "auto" with the given output mode. English drops translate and
// transliterate, German and Portuguese drop transliterate, and the other languages keep the mode
// offered.
TEST_F(HomeViewModelTest, LanguageKeepsTheOutputModeOffered) {
    const struct {
        const char* language;
        const char* before;
        const char* after;
    } cases[] = {
        {"en", "translate", "transcribe"},          {"en", "transliterate", "transcribe"},
        {"de", "transliterate", "transcribe"},      {"pt", "transliterate", "transcribe"},
        {"fr", "translate", "translate"},           {"ja", "transliterate", "transliterate"},
        {"auto", "transliterate", "transliterate"}, {"ja", "translate", "translate"},
        {"en", "transcribe", "transcribe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.before);
        savedElsewhere([&](Config& config) {
            config.language = "auto";
            config.outputMode = c.before;
        });
        HomeViewModel vm;
        // Zeroed after construction so only setLanguage's saves count; e.g. "en" from "translate"
        // saves the mode change and then the language, 2 in all.
        saves = 0;
        vm.setLanguage(c.language);
        EXPECT_EQ(vm.outputMode(), c.after);
        EXPECT_EQ(settingsFile().value("language").toString(), c.language);
        EXPECT_EQ(settingsFile().value("output_mode").toString(), c.after);
        // A change of the output mode saves by itself, then the language saves.
        EXPECT_EQ(saves, QString(c.before) == c.after ? 1 : 2);
    }
}

// Choosing a profession replaces whatever profession vocabulary was typed with that profession's
// profile list; a profession with no profile clears it in Config and in the file.
TEST_F(HomeViewModelTest, ProfessionBringsItsOwnVocabulary) {
    HomeViewModel vm;
    vm.setProfessionVocabularyText("learned term");
    // The spy is made after the typed text so that text's own emission is not counted; the
    // profession change must emit exactly once.
    QSignalSpy vocabulary(&vm, &HomeViewModel::professionVocabularyTextChanged);

    vm.setProfession("developer");
    const QStringList developer = professionProfile("developer").vocabulary;
    ASSERT_FALSE(developer.isEmpty());
    EXPECT_EQ(vm.professionVocabularyText(), joinVocabulary(developer));
    EXPECT_EQ(Config::shared().profession, "developer");
    EXPECT_EQ(Config::shared().professionVocabulary, developer);
    EXPECT_EQ(vocabulary.count(), 1);

    // A profession without a profile of its own has no vocabulary.
    vm.setProfession("other");
    EXPECT_TRUE(vm.professionVocabularyText().isEmpty());
    EXPECT_TRUE(Config::shared().professionVocabulary.isEmpty());
    EXPECT_EQ(settingsFile().value("profession").toString(), "other");
    EXPECT_TRUE(settingsFile().value("profession_vocabulary").toArray().isEmpty());
}

// The extra observer records `saves` at the moment of the post, proving the save came first, and
// checks that the post carries no payload.
TEST_F(HomeViewModelTest, MicModeSavesThenAnnounces) {
    HomeViewModel vm;
    int savesAtPost = -1;
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::MicModeChanged),
                                         &context, [&](const QVariant& object) {
                                             savesAtPost = saves;
                                             EXPECT_FALSE(object.isValid());
                                         });
    vm.setMicMode("conference");
    EXPECT_EQ(micPosts, 1);
    EXPECT_EQ(savesAtPost, 1) << "stored before the announcement";
    EXPECT_EQ(settingsFile().value("mic_mode").toString(), "conference");
}

// Hotkey and offline mode stay in the model until save(); Config keeps its stored "ctrl_l" and
// false meanwhile.
TEST_F(HomeViewModelTest, HotkeyAndOfflineModeWaitForAnExplicitSave) {
    HomeViewModel vm;
    saves = 0;
    vm.setHotkey("shift_l");
    vm.setOfflineMode(true);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(Config::shared().hotkey, "ctrl_l");
    EXPECT_FALSE(Config::shared().offlineMode);

    // A setting saved elsewhere meanwhile does not take back what the window changed.
    savedElsewhere([](Config& c) { c.dictationMode = "personal"; });
    EXPECT_EQ(vm.hotkey(), "shift_l");
    EXPECT_TRUE(vm.offlineMode());

    // The explicit save writes the model's own pending values while keeping the dictation mode
    // saved elsewhere, so it does not write back a stale copy.
    vm.save();
    EXPECT_EQ(settingsFile().value("hotkey").toString(), "shift_l");
    EXPECT_TRUE(settingsFile().value("offline_mode").toBool());
    EXPECT_EQ(settingsFile().value("dictation_mode").toString(), "personal");
}

// The window never writes an older copy over settings that changed while it
// was open, and shows what is stored.
TEST_F(HomeViewModelTest, SettingsSavedElsewhereAreTakenInAndNeverOverwritten) {
    HomeViewModel vm;
    QSignalSpy mode(&vm, &HomeViewModel::dictationModeChanged);
    QSignalSpy learned(&vm, &HomeViewModel::professionVocabularyTextChanged);
    QSignalSpy isolation(&vm, &HomeViewModel::voiceIsolationChanged);

    savedElsewhere([](Config& c) { c.dictationMode = "personal"; });            // the tray
    savedElsewhere([](Config& c) { c.professionVocabulary << "Kubernetes"; });  // dictation
    savedElsewhere([](Config& c) { c.voiceIsolation = true; });                 // onboarding
    savedElsewhere([](Config& c) { c.customVocabulary << "habeas corpus"; });   // glossary
    // Each outside save reaches the model at once and emits one change signal per affected
    // property.
    EXPECT_EQ(vm.dictationMode(), "personal");
    EXPECT_EQ(vm.professionVocabularyText(), "Kubernetes");
    EXPECT_TRUE(vm.voiceIsolation());
    EXPECT_EQ(vm.customVocabularyText(), "habeas corpus");
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(learned.count(), 1);
    EXPECT_EQ(isolation.count(), 1);

    // A change made here afterwards keeps all of them.
    savedElsewhere([](Config& c) { c.dictationMode = "work"; });
    Config::shared().professionVocabulary << "gRPC";  // learned, not saved yet
    // This setter's save writes what Config::shared() holds at that moment, including the unsaved
    // learned term and the later dictation mode.
    vm.setContinuousMode(true);
    const QJsonObject file = settingsFile();
    EXPECT_TRUE(file.value("continuous_mode").toBool());
    EXPECT_EQ(file.value("dictation_mode").toString(), "work");
    EXPECT_EQ(file.value("profession_vocabulary").toVariant().toStringList(),
              QStringList({"Kubernetes", "gRPC"}));
    EXPECT_TRUE(file.value("voice_isolation").toBool());
    EXPECT_EQ(file.value("custom_vocabulary").toVariant().toStringList(),
              QStringList({"habeas corpus"}));
}

TEST_F(HomeViewModelTest, AnExternalMicrophoneTurnsTheSoundsOffInTheSameTurn) {
    // A model built and destroyed first checks that the device post still reaches the live one
    // afterwards.
    std::optional<HomeViewModel> closed;
    closed.emplace();
    closed.reset();  // a window opened and closed before
    HomeViewModel vm;
    QSignalSpy sounds(&vm, &HomeViewModel::playSoundsChanged);
    // What the recorder does when the new default input is external.
    Config::shared().playSounds = false;
    // The post is delivered synchronously, so the new value and its signal are there when the call
    // returns.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::InputDeviceChanged));
    EXPECT_FALSE(vm.playSounds()) << "no event loop turn needed";
    EXPECT_EQ(sounds.count(), 1);
    EXPECT_FALSE(settingsFile().value("play_sounds").toBool());

    // An internal microphone changes nothing.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::InputDeviceChanged));
    EXPECT_EQ(sounds.count(), 1);
}

// ---------------------------------------------------------------------------
// Offline set-up

class OfflineSetupTest : public HomeViewModelTest {
protected:
    // The fake engine lets a test set a start delay or a failure and records one config per engine
    // start.
    std::shared_ptr<FakeSpeechEngineFactory> factory = std::make_shared<FakeSpeechEngineFactory>();
    LocalTranscriber transcriber{factory};

    std::shared_ptr<HomeViewModel> makeModel() {
        // Returned as shared_ptr so a test can drop its own reference while a set-up is still
        // running.
        return std::make_shared<HomeViewModel>([] { return true; }, &transcriber);
    }
    // Enough fake time for the set-up's immediate steps to run, but far short of any delay a test
    // sets.
    void settle() { time.advance(50ms); }
};

TEST_F(OfflineSetupTest, SuccessTurnsOfflineModeOnInEnglish) {
    savedElsewhere([](Config& c) {
        c.language = "ja";
        c.outputMode = "translate";
    });
    // The engine takes 2 s to start, so the set-up is still running after settle().
    factory->delay = 2s;
    auto vm = makeModel();
    QSignalSpy statuses(vm.get(), &HomeViewModel::offlineSetupStatusChanged);
    vm->setupOffline();
    EXPECT_TRUE(vm->isSettingUpOffline());
    // With no model file in the models directory the status names the set-up; with one there it
    // reads "Loading model..." instead.
    EXPECT_EQ(vm->offlineSetupStatus(), "Setting up offline mode...") << "no model on disk yet";
    settle();
    EXPECT_EQ(vm->offlineSetupStatus(), "Setting up offline mode...");
    EXPECT_DOUBLE_EQ(vm->offlineSetupProgress(), 0.2);
    EXPECT_TRUE(statuses.contains(QVariantList{QStringLiteral("Preparing...")}));

    // Past the engine's delay: success turns offline mode on and switches the language to English
    // with plain transcription, saving all three.
    time.advance(2s);
    EXPECT_FALSE(vm->isSettingUpOffline());
    EXPECT_TRUE(vm->offlineMode());
    EXPECT_EQ(vm->language(), "en");
    EXPECT_EQ(vm->outputMode(), "transcribe");
    EXPECT_TRUE(vm->offlineSetupStatus().isEmpty()) << "the last report lands before the end";
    EXPECT_DOUBLE_EQ(vm->offlineSetupProgress(), 1.0) << "the last reported value stays";
    const QJsonObject file = settingsFile();
    EXPECT_TRUE(file.value("offline_mode").toBool());
    EXPECT_EQ(file.value("language").toString(), "en");
    EXPECT_EQ(file.value("output_mode").toString(), "transcribe");
    EXPECT_TRUE(LocalTranscriber::progressHandler) << "the handler stays installed";
}

TEST_F(OfflineSetupTest, FailureLeavesOfflineModeOffAndStoresNothing) {
    // A set failure makes the engine start fail; the model then shows the retry message and leaves
    // offline mode off and unsaved.
    factory->failure = QStringLiteral("no whisper-server");
    auto vm = makeModel();
    saves = 0;
    vm->setupOffline();
    settle();
    EXPECT_FALSE(vm->isSettingUpOffline());
    EXPECT_FALSE(vm->offlineMode());
    EXPECT_EQ(vm->offlineSetupStatus(), "Setup failed. Please try again.");
    EXPECT_EQ(vm->offlineSetupProgress(), 0.0) << "the engine's last report";
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(settingsFile().value("offline_mode").toBool());

    // A second try after the failure runs again, and may succeed.
    factory->failure.reset();
    vm->setupOffline();
    settle();
    EXPECT_TRUE(vm->offlineMode());
    EXPECT_EQ(factory->configs.size(), 2u);
}

TEST_F(OfflineSetupTest, OneSetUpAtATimeAndAModelOnDiskIsLoaded) {
    // A model file on disk switches the first status to "Loading model...".
    writeAll(Paths::modelsDir() + QStringLiteral("/ggml-small.bin"), "model");
    factory->delay = 1s;
    auto vm = makeModel();
    vm->setupOffline();
    EXPECT_EQ(vm->offlineSetupStatus(), "Loading model...");
    // Pressed while the first set-up is still running; it must start no second engine.
    vm->setupOffline();
    time.advance(2s);
    EXPECT_EQ(factory->configs.size(), 1u) << "the second press started nothing";
    EXPECT_TRUE(vm->offlineMode());
}

TEST_F(OfflineSetupTest, ASetUpOutlivesItsWindowAndStillStoresOfflineMode) {
    factory->delay = 1s;
    auto vm = makeModel();
    // QPointer reads null once the QObject is deleted, so it shows whether the model outlived the
    // test's reference.
    QPointer<HomeViewModel> watch(vm.get());
    vm->setupOffline();
    vm.reset();  // the window closed
    ASSERT_TRUE(watch) << "kept until the set-up ends";
    time.advance(2s);
    // Processing events lets the release queued at the end of the set-up run, after which the
    // watch reads null.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Config::shared().offlineMode);
    EXPECT_TRUE(settingsFile().value("offline_mode").toBool());
    EXPECT_FALSE(watch) << "and released afterwards";
}

}  // namespace

/*
 * Keeps the home window's settings in a model that sits between the page widgets and the shared
 * Config. Each setting has a model field and change signal, reached through HomeViewModelFields,
 * and a Config field, reached through boolField, textField or listField. The constructor takes
 * every setting from Config. Most setters assign the field, call changed() and then save(), which
 * writes the settings whose dirty_ bit is set before calling Config::save(). A ConfigSaved
 * notification from elsewhere goes through reloadFromConfig, which keeps edits not yet stored. The
 * offline set-up runs as a coroutine on the LocalTranscriber, and its outcome is applied through
 * queued calls.
 */
#include "ui/home/home_view_model.h"

#include <QPointer>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/text_units.h"
#include "rewrite/profession_tables.h"
#include "speech/local_transcriber.h"

namespace pralo {

// Splits at every comma or newline, trims each piece and drops empty ones. For example, "a, b,,\n
// c" gives ["a", "b", "c"], and an empty text gives an empty list.
QStringList splitVocabularyText(const QString& text) {
    QStringList list;
    qsizetype start = 0;
    // The loop runs one step past the end, to i == size, so the last piece is flushed without a
    // separator after it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('\n')) {
            continue;
        }
        const QString piece = text::trimmedHorizontal(text.mid(start, i - start));
        if (!piece.isEmpty()) list << piece;
        // Skips the separator itself; after the final step start is size + 1, but the loop has
        // ended by then.
        start = i + 1;
    }
    return list;
}

// The inverse of splitVocabularyText for trimmed pieces: ["a", "b"] gives "a, b", which splits
// back to the same list.
QString joinVocabulary(const QStringList& list) {
    return list.join(QStringLiteral(", "));
}

namespace {

using Setting = HomeViewModel::Setting;

// The order in which the constructor, reloadFromConfig and save() visit settings. Setting::Count
// is not an entry, so it is never visited.
constexpr Setting kAllSettings[] = {
    Setting::ContinuousMode,
    Setting::VoiceCommands,
    Setting::ShowOverlay,
    Setting::PlaySounds,
    Setting::SilenceNotification,
    Setting::VoiceIsolation,
    Setting::SmartRewrite,
    Setting::AutoCapitalize,
    Setting::ShowAppInPill,
    Setting::OfflineMode,
    Setting::Language,
    Setting::OutputMode,
    Setting::CustomVocabulary,
    Setting::ProfessionVocabulary,
    Setting::SmartRewriteModel,
    Setting::SttEngine,
    Setting::SmartRewriteStyle,
    Setting::Profession,
    Setting::DictationMode,
    Setting::Hotkey,
    Setting::MicMode,
};

// Config's field of each setting that holds a flag or a text.
bool Config::*boolField(Setting setting) {
    // nullptr for every non-flag setting; storeInto, matches and takeFrom call this only when the
    // model's field is a bool.
    switch (setting) {
        case Setting::ContinuousMode:
            return &Config::continuousMode;
        case Setting::VoiceCommands:
            return &Config::voiceCommands;
        case Setting::ShowOverlay:
            return &Config::showOverlay;
        case Setting::PlaySounds:
            return &Config::playSounds;
        case Setting::SilenceNotification:
            return &Config::silenceNotification;
        case Setting::VoiceIsolation:
            return &Config::voiceIsolation;
        case Setting::SmartRewrite:
            return &Config::smartRewrite;
        case Setting::AutoCapitalize:
            return &Config::autoCapitalize;
        case Setting::ShowAppInPill:
            return &Config::showAppInPill;
        case Setting::OfflineMode:
            return &Config::offlineMode;
        default:
            return nullptr;
    }
}

QString Config::*textField(Setting setting) {
    // nullptr for flags and vocabularies; reached only after the bool and list cases have been
    // ruled out.
    switch (setting) {
        case Setting::Language:
            return &Config::language;
        case Setting::OutputMode:
            return &Config::outputMode;
        case Setting::SmartRewriteModel:
            return &Config::smartRewriteModel;
        case Setting::SttEngine:
            return &Config::sttEngine;
        case Setting::SmartRewriteStyle:
            return &Config::smartRewriteStyle;
        case Setting::Profession:
            return &Config::profession;
        case Setting::DictationMode:
            return &Config::dictationMode;
        case Setting::Hotkey:
            return &Config::hotkey;
        case Setting::MicMode:
            return &Config::micMode;
        default:
            return nullptr;
    }
}

QStringList Config::*listField(Setting setting) {
    // Only the two vocabularies are lists in Config; the model keeps them as text.
    switch (setting) {
        case Setting::CustomVocabulary:
            return &Config::customVocabulary;
        case Setting::ProfessionVocabulary:
            return &Config::professionVocabulary;
        default:
            return nullptr;
    }
}

}  // namespace

// The model's own field and change signal of each setting, in one place so that
// storing, comparing and taking in a setting cannot disagree.
struct HomeViewModelFields {
    // Calls visit(field, signal) with the field and signal of one setting, so a single lambda can
    // serve every field type through `auto`. Count calls nothing, which leaves a caller's result
    // at its initial value.
    template <typename Visit>
    static void with(HomeViewModel& m, Setting setting, Visit visit) {
        using M = HomeViewModel;
        switch (setting) {
            case Setting::ContinuousMode:
                return visit(m.continuousMode_, &M::continuousModeChanged);
            case Setting::VoiceCommands:
                return visit(m.voiceCommands_, &M::voiceCommandsChanged);
            case Setting::ShowOverlay:
                return visit(m.showOverlay_, &M::showOverlayChanged);
            case Setting::PlaySounds:
                return visit(m.playSounds_, &M::playSoundsChanged);
            case Setting::SilenceNotification:
                return visit(m.silenceNotification_, &M::silenceNotificationChanged);
            case Setting::VoiceIsolation:
                return visit(m.voiceIsolation_, &M::voiceIsolationChanged);
            case Setting::SmartRewrite:
                return visit(m.smartRewrite_, &M::smartRewriteChanged);
            case Setting::AutoCapitalize:
                return visit(m.autoCapitalize_, &M::autoCapitalizeChanged);
            case Setting::ShowAppInPill:
                return visit(m.showAppInPill_, &M::showAppInPillChanged);
            case Setting::OfflineMode:
                return visit(m.offlineMode_, &M::offlineModeChanged);
            case Setting::Language:
                return visit(m.language_, &M::languageChanged);
            case Setting::OutputMode:
                return visit(m.outputMode_, &M::outputModeChanged);
            // The model's field here is text, while Config's is a QStringList; the callers convert
            // through listField.
            case Setting::CustomVocabulary:
                return visit(m.customVocabularyText_, &M::customVocabularyTextChanged);
            case Setting::ProfessionVocabulary:
                return visit(m.professionVocabularyText_, &M::professionVocabularyTextChanged);
            case Setting::SmartRewriteModel:
                return visit(m.smartRewriteModel_, &M::smartRewriteModelChanged);
            case Setting::SttEngine:
                return visit(m.sttEngine_, &M::sttEngineChanged);
            case Setting::SmartRewriteStyle:
                return visit(m.smartRewriteStyle_, &M::smartRewriteStyleChanged);
            case Setting::Profession:
                return visit(m.profession_, &M::professionChanged);
            case Setting::DictationMode:
                return visit(m.dictationMode_, &M::dictationModeChanged);
            case Setting::Hotkey:
                return visit(m.hotkey_, &M::hotkeyChanged);
            case Setting::MicMode:
                return visit(m.micMode_, &M::micModeChanged);
            case Setting::Count:
                return;
        }
    }
};

HomeViewModel::HomeViewModel(std::function<bool()> localEngineAvailable,
                             LocalTranscriber* transcriber)
    : transcriber_(transcriber ? transcriber : &LocalTranscriber::shared()) {
    // A missing callable counts as false and is never called.
    isAppleSilicon_ = localEngineAvailable && localEngineAvailable();
    const Config& config = Config::shared();
    // assign() emits only where a loaded value differs from the field's default.
    for (Setting setting : kAllSettings) takeFrom(config, setting);

    NotificationCenter& center = NotificationCenter::shared();
    // Both registrations end with this model.
    center.observe(QString::fromLatin1(Notifications::InputDeviceChanged), this,
                   [this](const QVariant&) { inputDeviceChanged(); });
    // save() sets saving_ around Config::save(), so a ConfigSaved posted from inside that call
    // does not reload the model from its own write.
    center.observe(QString::fromLatin1(Notifications::ConfigSaved), this, [this](const QVariant&) {
        if (!saving_) reloadFromConfig();
    });
}

HomeViewModel::~HomeViewModel() = default;

template <typename T, typename Signal>
void HomeViewModel::assign(T& field, const T& value, Signal signal) {
    // Equal values emit nothing, so signal handlers that call a setter again stop here.
    if (field == value) return;
    field = value;
    emit(this->*signal)(value);
}

// ---------------------------------------------------------------------------
// Setters and their hooks

void HomeViewModel::setContinuousMode(bool value) {
    // changed() and save() still run when assign found the value unchanged.
    assign(continuousMode_, value, &HomeViewModel::continuousModeChanged);
    changed(Setting::ContinuousMode);
    save();
}
void HomeViewModel::setVoiceCommands(bool value) {
    assign(voiceCommands_, value, &HomeViewModel::voiceCommandsChanged);
    changed(Setting::VoiceCommands);
    save();
}
void HomeViewModel::setShowOverlay(bool value) {
    assign(showOverlay_, value, &HomeViewModel::showOverlayChanged);
    changed(Setting::ShowOverlay);
    save();
}
void HomeViewModel::setPlaySounds(bool value) {
    assign(playSounds_, value, &HomeViewModel::playSoundsChanged);
    changed(Setting::PlaySounds);
    save();
}
void HomeViewModel::setSilenceNotification(bool value) {
    assign(silenceNotification_, value, &HomeViewModel::silenceNotificationChanged);
    changed(Setting::SilenceNotification);
    save();
}
void HomeViewModel::setVoiceIsolation(bool value) {
    assign(voiceIsolation_, value, &HomeViewModel::voiceIsolationChanged);
    changed(Setting::VoiceIsolation);
    save();
}
void HomeViewModel::setSmartRewrite(bool value) {
    assign(smartRewrite_, value, &HomeViewModel::smartRewriteChanged);
    changed(Setting::SmartRewrite);
    save();
}
void HomeViewModel::setAutoCapitalize(bool value) {
    assign(autoCapitalize_, value, &HomeViewModel::autoCapitalizeChanged);
    changed(Setting::AutoCapitalize);
    save();
}
void HomeViewModel::setShowAppInPill(bool value) {
    assign(showAppInPill_, value, &HomeViewModel::showAppInPillChanged);
    changed(Setting::ShowAppInPill);
    save();
}
void HomeViewModel::setOfflineMode(bool value) {
    // No save() follows here. On the successful set-up path, runOfflineSetup calls save() after
    // this.
    assign(offlineMode_, value, &HomeViewModel::offlineModeChanged);
    changed(Setting::OfflineMode);
}
void HomeViewModel::setOfflineSetupProgress(double value) {
    assign(offlineSetupProgress_, value, &HomeViewModel::offlineSetupProgressChanged);
}
void HomeViewModel::setOfflineSetupStatus(const QString& value) {
    assign(offlineSetupStatus_, value, &HomeViewModel::offlineSetupStatusChanged);
}
void HomeViewModel::setIsSettingUpOffline(bool value) {
    assign(isSettingUpOffline_, value, &HomeViewModel::isSettingUpOfflineChanged);
}
void HomeViewModel::setLanguage(const QString& value) {
    assign(language_, value, &HomeViewModel::languageChanged);
    changed(Setting::Language);
    // normalizeOutputMode ends with save(), which stores the language too.
    normalizeOutputMode();
}
void HomeViewModel::setOutputMode(const QString& value) {
    assign(outputMode_, value, &HomeViewModel::outputModeChanged);
    changed(Setting::OutputMode);
    save();
}
void HomeViewModel::setCustomVocabularyText(const QString& value) {
    assign(customVocabularyText_, value, &HomeViewModel::customVocabularyTextChanged);
    changed(Setting::CustomVocabulary);
    save();
}
void HomeViewModel::setProfessionVocabularyText(const QString& value) {
    assign(professionVocabularyText_, value, &HomeViewModel::professionVocabularyTextChanged);
    changed(Setting::ProfessionVocabulary);
    save();
}
void HomeViewModel::setSmartRewriteModel(const QString& value) {
    assign(smartRewriteModel_, value, &HomeViewModel::smartRewriteModelChanged);
    changed(Setting::SmartRewriteModel);
    save();
}
void HomeViewModel::setSttEngine(const QString& value) {
    assign(sttEngine_, value, &HomeViewModel::sttEngineChanged);
    changed(Setting::SttEngine);
    save();
}
void HomeViewModel::setSmartRewriteStyle(const QString& value) {
    assign(smartRewriteStyle_, value, &HomeViewModel::smartRewriteStyleChanged);
    changed(Setting::SmartRewriteStyle);
    save();
}
void HomeViewModel::setProfession(const QString& value) {
    assign(profession_, value, &HomeViewModel::professionChanged);
    changed(Setting::Profession);
    // A new profession brings its own starter vocabulary, replacing the old
    // one with any terms learned for it.
    setProfessionVocabularyText(joinVocabulary(professionProfile(value).vocabulary));
    // setProfessionVocabularyText has saved already; this save() stores whatever is still marked
    // in dirty_.
    save();
}
void HomeViewModel::setDictationMode(const QString& value) {
    assign(dictationMode_, value, &HomeViewModel::dictationModeChanged);
    changed(Setting::DictationMode);
    save();
}
void HomeViewModel::setShowProfileEditor(bool value) {
    assign(showProfileEditor_, value, &HomeViewModel::showProfileEditorChanged);
}
void HomeViewModel::setHotkey(const QString& value) {
    assign(hotkey_, value, &HomeViewModel::hotkeyChanged);
    changed(Setting::Hotkey);
}
void HomeViewModel::setMicMode(const QString& value) {
    assign(micMode_, value, &HomeViewModel::micModeChanged);
    changed(Setting::MicMode);
    save();
    // Posted after save(), so observers that read Config::shared() on this notice see the new mic
    // mode.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::MicModeChanged));
}

void HomeViewModel::normalizeOutputMode() {
    static const QStringList kLatinScript{QStringLiteral("en"), QStringLiteral("es"),
                                          QStringLiteral("fr"), QStringLiteral("de"),
                                          QStringLiteral("pt")};
    // For example, switching to "en" while the output is "translate" turns it into "transcribe"
    // through setOutputMode, which saves; "ja" with "translate" stays unchanged.
    if (language_ == QLatin1String("en") && outputMode_ == QLatin1String("translate")) {
        setOutputMode(QStringLiteral("transcribe"));
    }
    // Transliteration is dropped for the listed languages only; any other language keeps it.
    if (kLatinScript.contains(language_) && outputMode_ == QLatin1String("transliterate")) {
        setOutputMode(QStringLiteral("transcribe"));
    }
    save();
}

// ---------------------------------------------------------------------------
// Keeping in line with Config

void HomeViewModel::storeInto(Config& config, Setting setting) const {
    // with() takes a non-const model; the lambda only reads the field.
    auto& self = const_cast<HomeViewModel&>(*this);
    HomeViewModelFields::with(self, setting, [&](const auto& field, auto) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>) {
            // The bool branch is compiled only for bool fields; the text branches are compiled for
            // QString ones.
            config.*boolField(setting) = field;
        } else if (QStringList Config::*list = listField(setting)) {
            config.*list = splitVocabularyText(field);
        } else {
            config.*textField(setting) = field;
        }
    });
}

bool HomeViewModel::matches(const Config& config, Setting setting) const {
    bool same = false;
    auto& self = const_cast<HomeViewModel&>(*this);
    HomeViewModelFields::with(self, setting, [&](const auto& field, auto) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>) {
            // For vocabularies, both sides are compared as lists, so "a,b" matches a stored ["a",
            // "b"].
            same = config.*boolField(setting) == field;
        } else if (QStringList Config::*list = listField(setting)) {
            // A text that stores as the same list matches, whatever its spacing.
            same = config.*list == splitVocabularyText(field);
        } else {
            same = config.*textField(setting) == field;
        }
    });
    return same;
}

void HomeViewModel::takeFrom(const Config& config, Setting setting) {
    HomeViewModelFields::with(*this, setting, [&](auto& field, auto signal) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>) {
            assign(field, config.*boolField(setting), signal);
        } else if (QStringList Config::*list = listField(setting)) {
            // Config's list becomes ", "-joined text; a signal follows only if that text differs
            // from the field.
            assign(field, joinVocabulary(config.*list), signal);
        } else {
            assign(field, config.*textField(setting), signal);
        }
    });
}

void HomeViewModel::reloadFromConfig() {
    const Config& config = Config::shared();
    for (Setting setting : kAllSettings) {
        const size_t bit = static_cast<size_t>(setting);
        // For example, if a setting was edited here and the same value was stored elsewhere, it
        // matches, so its pending bit is cleared.
        if (matches(config, setting)) {
            dirty_.reset(bit);  // stored meanwhile, by whoever
        } else if (!dirty_.test(bit)) {
            takeFrom(config, setting);
        }
    }
}

void HomeViewModel::save() {
    Config& config = Config::shared();
    for (Setting setting : kAllSettings) {
        if (dirty_.test(static_cast<size_t>(setting))) storeInto(config, setting);
    }
    // Every bit is cleared after the store, including those of settings already equal to Config.
    dirty_.reset();
    // Guards the ConfigSaved observer for as long as config.save() runs.
    saving_ = true;
    config.save();
    saving_ = false;
}

void HomeViewModel::inputDeviceChanged() {
    // The recorder turns the sounds off (and saves) when an external
    // microphone appears, before it announces the new device.
    const bool stored = Config::shared().playSounds;
    // setPlaySounds calls save(); only a real difference gets that far.
    if (playSounds_ != stored) setPlaySounds(stored);
}

// ---------------------------------------------------------------------------
// Offline set-up

void HomeViewModel::setupOffline() {
    // A second call while a set-up runs does nothing.
    if (isSettingUpOffline_) return;
    const bool onDisk = LocalTranscriber::isModelDownloaded();
    // The flag and the error from a previous run are cleared before the UI is shown as busy.
    offlineSetupCancelled_ = false;
    assign(offlineSetupError_, QString(), &HomeViewModel::offlineSetupErrorChanged);
    setIsSettingUpOffline(true);
    // 0.1 shows the bar started before the first report arrives.
    setOfflineSetupProgress(0.1);
    setOfflineSetupStatus(onDisk ? QStringLiteral("Loading model...")
                                 : QStringLiteral("Setting up offline mode..."));
    QPointer<HomeViewModel> weak(this);
    // LocalTranscriber::progressHandler holds only a QPointer, so reports after the model is gone
    // are dropped. A later setupOffline replaces this handler.
    LocalTranscriber::progressHandler = [weak](const QString& status, double fraction) {
        if (weak) weak->offlineProgressHandler(status, fraction);
    };
    // The set-up ends with its settings stored even when the window closed
    // meanwhile: the task keeps a model that is shared alive until then.
    runOfflineSetup(weak_from_this().lock());
}

void HomeViewModel::cancelOfflineSetup() {
    if (!isSettingUpOffline_) return;
    // Set before cancelSetup, so the queued outcome reads it. A setup that still returns without
    // throwing takes the success branch.
    offlineSetupCancelled_ = true;
    transcriber_->cancelSetup();
}

void HomeViewModel::offlineProgressHandler(const QString& status, double fraction) {
    // Reports wait their turn on the main thread's queue, where the end of the
    // set-up is queued too: a report made before the end is applied before it.
    QPointer<HomeViewModel> weak(this);
    // The status and fraction are captured by value, since the queued lambda runs after this call
    // returns.
    QMetaObject::invokeMethod(
        this,
        [weak, status, fraction] {
            // Each call checks weak again, because a slot of the previous signal could destroy the
            // model.
            if (weak) weak->setOfflineSetupProgress(fraction);
            if (weak) weak->setOfflineSetupStatus(status);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> HomeViewModel::runOfflineSetup(std::shared_ptr<HomeViewModel> keepAlive) {
    QPointer<HomeViewModel> self(this);
    // Copied before the co_await, so the await uses the transcriber chosen at start.
    LocalTranscriber* transcriber = transcriber_;
    bool succeeded = true;
    // Any exception from the setup, including one from cancellation, counts as failure; cancel
    // versus error is decided later through offlineSetupCancelled_.
    try {
        QCoro::Task<> setup = transcriber->setup();
        co_await std::move(setup);
    } catch (...) {
        succeeded = false;
    }
    // Past this point the model is alive; the queued lambda holds keepAlive, so the model stays
    // alive until that lambda has run.
    if (!self) co_return;
    QMetaObject::invokeMethod(
        this,
        [this, keepAlive, succeeded] {
            if (succeeded) {
                setOfflineMode(true);
                // setLanguage runs normalizeOutputMode, which saves once already; the save() below
                // stores offline mode with the rest.
                setLanguage(QStringLiteral("en"));
                setOutputMode(QStringLiteral("transcribe"));
                setIsSettingUpOffline(false);
                setOfflineSetupStatus(QString());
                save();
            } else if (offlineSetupCancelled_) {
                // The user stopped it: nothing failed that needs telling.
                setIsSettingUpOffline(false);
                setOfflineSetupStatus(QString());
                setOfflineMode(false);
            } else {
                QString reason = transcriber_->lastSetupError();
                if (!reason.isEmpty()) {
                    // For example, "network down" becomes "Network down."; an empty reason stays
                    // empty.
                    reason[0] = reason[0].toUpper();
                    if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
                }
                assign(offlineSetupError_, reason, &HomeViewModel::offlineSetupErrorChanged);
                setIsSettingUpOffline(false);
                // The status carries the generic line, while offlineSetupError_ carries the
                // transcriber's reason.
                setOfflineSetupStatus(QStringLiteral("Setup failed. Please try again."));
                setOfflineMode(false);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace pralo

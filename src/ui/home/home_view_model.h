#pragma once

#include <bitset>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace pralo {

class Config;
class LocalTranscriber;

// A vocabulary text as the settings store it: split at every comma and line
// feed, each piece trimmed of blanks and tabs, empty pieces dropped, order and
// duplicates kept.
QStringList splitVocabularyText(const QString& text);
// A vocabulary list as the settings show it: entries joined with ", ".
QString joinVocabulary(const QStringList& list);

// The settings behind the home window's Settings tab, one instance per window.
// Each property mirrors a setting of Config::shared(), taken when the model is
// made; a write runs the property's hook, which for most properties stores it.
//
// Only the keys the model itself changed are written into Config, and the
// model takes in every setting saved elsewhere (the tray's mode switch,
// learned vocabulary, the voice-profile steps, the glossary import), so an
// older copy never overwrites a newer stored value and the tab shows what is
// stored. Change signals fire only when a value actually changes, whoever
// changed it. Main thread only.
class HomeViewModel : public QObject, public std::enable_shared_from_this<HomeViewModel> {
    Q_OBJECT
    Q_PROPERTY(bool continuousMode READ continuousMode WRITE setContinuousMode NOTIFY
                   continuousModeChanged)
    Q_PROPERTY(
        bool voiceCommands READ voiceCommands WRITE setVoiceCommands NOTIFY voiceCommandsChanged)
    Q_PROPERTY(bool showOverlay READ showOverlay WRITE setShowOverlay NOTIFY showOverlayChanged)
    Q_PROPERTY(bool playSounds READ playSounds WRITE setPlaySounds NOTIFY playSoundsChanged)
    Q_PROPERTY(bool silenceNotification READ silenceNotification WRITE setSilenceNotification NOTIFY
                   silenceNotificationChanged)
    Q_PROPERTY(bool voiceIsolation READ voiceIsolation WRITE setVoiceIsolation NOTIFY
                   voiceIsolationChanged)
    Q_PROPERTY(bool smartRewrite READ smartRewrite WRITE setSmartRewrite NOTIFY smartRewriteChanged)
    Q_PROPERTY(bool autoCapitalize READ autoCapitalize WRITE setAutoCapitalize NOTIFY
                   autoCapitalizeChanged)
    Q_PROPERTY(
        bool showAppInPill READ showAppInPill WRITE setShowAppInPill NOTIFY showAppInPillChanged)
    Q_PROPERTY(bool offlineMode READ offlineMode WRITE setOfflineMode NOTIFY offlineModeChanged)
    Q_PROPERTY(double offlineSetupProgress READ offlineSetupProgress WRITE setOfflineSetupProgress
                   NOTIFY offlineSetupProgressChanged)
    Q_PROPERTY(QString offlineSetupStatus READ offlineSetupStatus WRITE setOfflineSetupStatus NOTIFY
                   offlineSetupStatusChanged)
    Q_PROPERTY(QString offlineSetupError READ offlineSetupError NOTIFY offlineSetupErrorChanged)
    Q_PROPERTY(bool isSettingUpOffline READ isSettingUpOffline WRITE setIsSettingUpOffline NOTIFY
                   isSettingUpOfflineChanged)
    Q_PROPERTY(bool isAppleSilicon READ isAppleSilicon CONSTANT)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString outputMode READ outputMode WRITE setOutputMode NOTIFY outputModeChanged)
    Q_PROPERTY(QString customVocabularyText READ customVocabularyText WRITE setCustomVocabularyText
                   NOTIFY customVocabularyTextChanged)
    Q_PROPERTY(QString professionVocabularyText READ professionVocabularyText WRITE
                   setProfessionVocabularyText NOTIFY professionVocabularyTextChanged)
    Q_PROPERTY(QString smartRewriteModel READ smartRewriteModel WRITE setSmartRewriteModel NOTIFY
                   smartRewriteModelChanged)
    Q_PROPERTY(QString sttEngine READ sttEngine WRITE setSttEngine NOTIFY sttEngineChanged)
    Q_PROPERTY(QString smartRewriteStyle READ smartRewriteStyle WRITE setSmartRewriteStyle NOTIFY
                   smartRewriteStyleChanged)
    Q_PROPERTY(QString profession READ profession WRITE setProfession NOTIFY professionChanged)
    Q_PROPERTY(
        QString dictationMode READ dictationMode WRITE setDictationMode NOTIFY dictationModeChanged)
    Q_PROPERTY(bool showProfileEditor READ showProfileEditor WRITE setShowProfileEditor NOTIFY
                   showProfileEditorChanged)
    Q_PROPERTY(QString hotkey READ hotkey WRITE setHotkey NOTIFY hotkeyChanged)
    Q_PROPERTY(QString micMode READ micMode WRITE setMicMode NOTIFY micModeChanged)

public:
    // `localEngineAvailable` tells whether the on-device speech engine can run
    // on this computer; asked once, at creation. Missing: it cannot. Offline
    // Mode prepares `transcriber` (the shared one when null).
    explicit HomeViewModel(std::function<bool()> localEngineAvailable = {},
                           LocalTranscriber* transcriber = nullptr);
    ~HomeViewModel() override;

    bool continuousMode() const { return continuousMode_; }
    bool voiceCommands() const { return voiceCommands_; }
    bool showOverlay() const { return showOverlay_; }
    bool playSounds() const { return playSounds_; }
    bool silenceNotification() const { return silenceNotification_; }
    bool voiceIsolation() const { return voiceIsolation_; }
    bool smartRewrite() const { return smartRewrite_; }
    bool autoCapitalize() const { return autoCapitalize_; }
    bool showAppInPill() const { return showAppInPill_; }
    bool offlineMode() const { return offlineMode_; }
    double offlineSetupProgress() const { return offlineSetupProgress_; }
    const QString& offlineSetupStatus() const { return offlineSetupStatus_; }
    bool isSettingUpOffline() const { return isSettingUpOffline_; }
    // Why the latest set-up failed, as a sentence; empty while one runs, after
    // success and after a cancel.
    const QString& offlineSetupError() const { return offlineSetupError_; }
    // Whether the on-device engine can run here (the capability check of the
    // Offline Mode row).
    bool isAppleSilicon() const { return isAppleSilicon_; }
    const QString& language() const { return language_; }
    const QString& outputMode() const { return outputMode_; }
    const QString& customVocabularyText() const { return customVocabularyText_; }
    const QString& professionVocabularyText() const { return professionVocabularyText_; }
    const QString& smartRewriteModel() const { return smartRewriteModel_; }
    const QString& sttEngine() const { return sttEngine_; }
    const QString& smartRewriteStyle() const { return smartRewriteStyle_; }
    const QString& profession() const { return profession_; }
    const QString& dictationMode() const { return dictationMode_; }
    bool showProfileEditor() const { return showProfileEditor_; }
    const QString& hotkey() const { return hotkey_; }
    const QString& micMode() const { return micMode_; }

    // Each write runs the property's hook, also when the value is unchanged.
    void setContinuousMode(bool value);       // saves
    void setVoiceCommands(bool value);        // saves
    void setShowOverlay(bool value);          // saves
    void setPlaySounds(bool value);           // saves
    void setSilenceNotification(bool value);  // saves
    void setVoiceIsolation(bool value);       // saves
    void setSmartRewrite(bool value);         // saves
    void setAutoCapitalize(bool value);       // saves
    void setShowAppInPill(bool value);        // saves
    void setOfflineMode(bool value);          // stores nothing by itself
    void setOfflineSetupProgress(double value);
    void setOfflineSetupStatus(const QString& value);
    void setIsSettingUpOffline(bool value);
    void setLanguage(const QString& value);  // normalizeOutputMode
    void setOutputMode(const QString& value);
    void setCustomVocabularyText(const QString& value);
    void setProfessionVocabularyText(const QString& value);
    void setSmartRewriteModel(const QString& value);
    void setSttEngine(const QString& value);
    void setSmartRewriteStyle(const QString& value);
    void setProfession(const QString& value);  // takes the profession's vocabulary, saves
    void setDictationMode(const QString& value);
    void setShowProfileEditor(bool value);
    void setHotkey(const QString& value);   // stores nothing by itself (the Hotkey card saves)
    void setMicMode(const QString& value);  // saves, then announces the change

    // Stores what this model changed into Config::shared() and writes the
    // settings file. The vocabulary texts go in as lists (splitVocabularyText).
    void save();
    // Makes the output mode one that the language offers, then saves.
    void normalizeOutputMode();
    // Prepares the on-device engine for Offline Mode; one set-up at a time.
    // Success turns Offline Mode on and the language to English and saves;
    // failure leaves Offline Mode off with "Setup failed. Please try again.".
    void setupOffline();
    // Stops the set-up's model download; the set-up then ends with Offline
    // Mode off and no failure shown.
    void cancelOfflineSetup();
    // The engine's progress reports while a set-up runs; any thread.
    void offlineProgressHandler(const QString& status, double fraction);

signals:
    void continuousModeChanged(bool value);
    void voiceCommandsChanged(bool value);
    void showOverlayChanged(bool value);
    void playSoundsChanged(bool value);
    void silenceNotificationChanged(bool value);
    void voiceIsolationChanged(bool value);
    void smartRewriteChanged(bool value);
    void autoCapitalizeChanged(bool value);
    void showAppInPillChanged(bool value);
    void offlineModeChanged(bool value);
    void offlineSetupProgressChanged(double value);
    void offlineSetupStatusChanged(const QString& value);
    void isSettingUpOfflineChanged(bool value);
    void offlineSetupErrorChanged(const QString& value);
    void languageChanged(const QString& value);
    void outputModeChanged(const QString& value);
    void customVocabularyTextChanged(const QString& value);
    void professionVocabularyTextChanged(const QString& value);
    void smartRewriteModelChanged(const QString& value);
    void sttEngineChanged(const QString& value);
    void smartRewriteStyleChanged(const QString& value);
    void professionChanged(const QString& value);
    void dictationModeChanged(const QString& value);
    void showProfileEditorChanged(bool value);
    void hotkeyChanged(const QString& value);
    void micModeChanged(const QString& value);

public:
    // The settings this model mirrors.
    enum class Setting {
        ContinuousMode,
        VoiceCommands,
        ShowOverlay,
        PlaySounds,
        SilenceNotification,
        VoiceIsolation,
        SmartRewrite,
        AutoCapitalize,
        ShowAppInPill,
        OfflineMode,
        Language,
        OutputMode,
        CustomVocabulary,
        ProfessionVocabulary,
        SmartRewriteModel,
        SttEngine,
        SmartRewriteStyle,
        Profession,
        DictationMode,
        Hotkey,
        MicMode,
        Count
    };

private:
    friend struct HomeViewModelFields;
    template <typename T, typename Signal>
    void assign(T& field, const T& value, Signal signal);
    void changed(Setting setting) { dirty_.set(static_cast<size_t>(setting)); }
    // Takes in the settings saved elsewhere, except the ones this model has
    // changed and not yet stored.
    void reloadFromConfig();
    void storeInto(Config& config, Setting setting) const;
    // Whether Config holds this model's value for the setting.
    bool matches(const Config& config, Setting setting) const;
    void takeFrom(const Config& config, Setting setting);
    void inputDeviceChanged();
    QCoro::Task<> runOfflineSetup(std::shared_ptr<HomeViewModel> keepAlive);

    bool continuousMode_ = false;
    bool voiceCommands_ = true;
    bool showOverlay_ = true;
    bool playSounds_ = true;
    bool silenceNotification_ = true;
    bool voiceIsolation_ = false;
    bool smartRewrite_ = true;
    bool autoCapitalize_ = true;
    bool showAppInPill_ = true;
    bool offlineMode_ = false;
    double offlineSetupProgress_ = 0.0;
    QString offlineSetupStatus_;
    bool isSettingUpOffline_ = false;
    QString offlineSetupError_;
    bool offlineSetupCancelled_ = false;
    bool isAppleSilicon_ = false;
    QString language_;
    QString outputMode_;
    QString customVocabularyText_;
    QString professionVocabularyText_;
    QString smartRewriteModel_;
    QString sttEngine_;
    QString smartRewriteStyle_;
    QString profession_;
    QString dictationMode_;
    bool showProfileEditor_ = false;
    QString hotkey_;
    QString micMode_;

    // Settings this model changed that Config does not hold yet.
    std::bitset<static_cast<size_t>(Setting::Count)> dirty_;
    bool saving_ = false;
    LocalTranscriber* transcriber_;
};

}  // namespace pralo

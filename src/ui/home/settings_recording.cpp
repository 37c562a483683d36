/*
 * Builds the Microphone, Recording and Transcription settings cards and the tables and rules they
 * draw on. The language and output-mode tables are static lists built on first use, and
 * `showsOutputModes` and `offersOutputMode` decide from the language and offline flag which output
 * choices appear. Each card only mirrors and writes `HomeViewModel`: user input calls its setters,
 * and its change signals feed back into the card's refresh. RecordingCard also follows the desktop
 * session keys, which can force Continuous Mode on and lock its row. TranscriptionCard funnels
 * every refresh through `showState`, which rebuilds the whole visible state from the view model.
 */
#include "ui/home/settings_recording.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_style.h"
#include "ui/home/home_view_model.h"

namespace pralo {

// The list order is the picker's order, and each value is the code passed to `setLanguage` and
// matched by `languageName`. The static local is built once and returned by reference.
const QList<PickerEntry>& recognitionLanguages() {
    static const QList<PickerEntry> languages = {
        {QStringLiteral("Auto-detect"), QStringLiteral("auto")},
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
        {QStringLiteral("Dutch"), QStringLiteral("nl")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Hindi"), QStringLiteral("hi")},
        {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},
        {QStringLiteral("Swedish"), QStringLiteral("sv")},
        {QStringLiteral("Ukrainian"), QStringLiteral("uk")},
        {QStringLiteral("Romanian"), QStringLiteral("ro")},
        {QStringLiteral("Catalan"), QStringLiteral("ca")},
    };
    return languages;
}

// A linear scan of the table: "de" gives "German", and a code not in the table, such as "xx",
// comes back unchanged.
QString languageName(const QString& code) {
    for (const PickerEntry& entry : recognitionLanguages()) {
        if (entry.value == code) return entry.label;
    }
    return code;
}

// Each choice holds its mode key, title, example, subtitle (empty for the first two) and toast
// text. The options are created in this order, top to bottom.
const QList<OutputModeChoice>& outputModeChoices() {
    static const QList<OutputModeChoice> choices = {
        {QStringLiteral("transcribe"), QStringLiteral("Same language"),
         QStringLiteral("\"Hola, c\u00F3mo est\u00E1s\" \u2192 Hola, c\u00F3mo est\u00E1s"),
         QString(), QStringLiteral("Output: Same language")},
        {QStringLiteral("translate"), QStringLiteral("Translate to English"),
         QStringLiteral("\"Hola, c\u00F3mo est\u00E1s\" \u2192 Hello, how are you"), QString(),
         QStringLiteral("Output: Translate to English")},
        {QStringLiteral("transliterate"), QStringLiteral("Roman script"),
         QStringLiteral("\"(non-Latin speech)\" \u2192 phonetic Roman text"),
         QStringLiteral("Best for Hindi and other non-Latin scripts"),
         QStringLiteral("Output: Roman script")},
    };
    return choices;
}

namespace {

// Only these five codes count. Any other code, "it" for example, returns false, so Roman script is
// offered for it.
bool isLatinScript(const QString& language) {
    static const QStringList latin{QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fr"),
                                   QStringLiteral("de"), QStringLiteral("pt")};
    return latin.contains(language);
}

}  // namespace

// The block is hidden offline or for "en". It is shown for "auto" and every other code.
bool showsOutputModes(bool offlineMode, const QString& language) {
    return !offlineMode && language != QLatin1String("en");
}

// Translate is hidden only for "en". Roman script is shown for "auto" and for codes outside the
// Latin list ("hi" yes, "fr" no). "transcribe" and any unknown value always pass.
bool offersOutputMode(const QString& value, const QString& language) {
    if (value == QLatin1String("translate")) return language != QLatin1String("en");
    if (value == QLatin1String("transliterate")) {
        return language == QLatin1String("auto") || !isLatinScript(language);
    }
    return true;
}

// ---------------------------------------------------------------------------

MicrophoneCard::MicrophoneCard(QWidget* parent)
    : SettingsCard(QStringLiteral("Microphone"), parent), row_(new InputDeviceInfoRow(this)) {
    contentLayout()->addWidget(row_);
}

// ---------------------------------------------------------------------------

RecordingCard::RecordingCard(HomeViewModel& vm, const SettingsToast& toast,
                             std::function<SessionKeys()> sessionKeys, QWidget* parent)
    : SettingsCard(QStringLiteral("Recording"), parent),
      vm_(vm),
      sessionKeys_(std::move(sessionKeys)) {
    using M = HomeViewModel;
    // Each entry pairs a title and subtitle with the view model's getter, setter and change
    // signal, plus the on and off toast texts that `addFlagRow` wires together.
    const FlagSetting rows[] = {
        {QStringLiteral("Continuous Mode"),
         QStringLiteral("Toggle recording on/off instead of hold"), &M::continuousMode,
         &M::setContinuousMode, &M::continuousModeChanged, QStringLiteral("Continuous Mode on"),
         QStringLiteral("Continuous Mode off")},
        {QStringLiteral("Show Overlay"), QStringLiteral("Floating pill while recording"),
         &M::showOverlay, &M::setShowOverlay, &M::showOverlayChanged, QStringLiteral("Overlay on"),
         QStringLiteral("Overlay off")},
        {QStringLiteral("Play Sounds"), QStringLiteral("Chime when the mic is ready"),
         &M::playSounds, &M::setPlaySounds, &M::playSoundsChanged, QStringLiteral("Sounds on"),
         QStringLiteral("Sounds off")},
        {QStringLiteral("Silence Alert"), QStringLiteral("Nudge when holding key but silent"),
         &M::silenceNotification, &M::setSilenceNotification, &M::silenceNotificationChanged,
         QStringLiteral("Silence Alert on"), QStringLiteral("Silence Alert off")},
    };
    // Dividers go only between rows, so the four rows get three dividers.
    bool first = true;
    std::vector<SettingRow*> made;
    for (const FlagSetting& row : rows) {
        if (!first) addDivider();
        first = false;
        made.push_back(addFlagRow(this, vm, row, toast));
    }
    // These rely on the array order: Continuous Mode first, Silence Alert last. Reordering the
    // rows would point `followDesktop` at the wrong rows.
    continuous_ = made.front();
    silence_ = made.back();
    // The first call sets the rows for the current keys. After that, either the view-model signal
    // or the session-keys notification re-runs it.
    followDesktop();
    connect(&vm, &HomeViewModel::continuousModeChanged, this, [this] { followDesktop(); });
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { followDesktop(); });
}

void RecordingCard::followDesktop() {
    // `sessionKeys_` may be an empty function, which counts as not toggling.
    const bool toggles = sessionKeys_ && sessionKeys_().toggles();
    // While the desktop shortcut toggles, the row shows on whatever `continuousMode` holds.
    continuous_->setOn(toggles || vm_.continuousMode());
    continuous_->setSubtitle(
        toggles ? QStringLiteral("Your desktop's shortcut starts and stops recording: every press "
                                 "toggles")
                : QStringLiteral("Toggle recording on/off instead of hold"));
    // The row is locked while the shortcut toggles, so it cannot be switched off against the
    // shortcut's behaviour.
    continuous_->setAvailable(!toggles);
    silence_->setSubtitle(toggles ? QStringLiteral("Nudge when recording but silent")
                                  : QStringLiteral("Nudge when holding key but silent"));
}

// ---------------------------------------------------------------------------

TranscriptionCard::TranscriptionCard(HomeViewModel& vm, const SettingsToast& toast, QWidget* parent)
    : SettingsCard(QStringLiteral("Transcription"), parent), vm_(vm) {
    using M = HomeViewModel;
    addFlagRow(
        this, vm,
        {QStringLiteral("Voice Commands"), QStringLiteral("Punctuation and actions by voice"),
         &M::voiceCommands, &M::setVoiceCommands, &M::voiceCommandsChanged,
         QStringLiteral("Voice Commands on"), QStringLiteral("Voice Commands off")},
        toast);
    addDivider();

    // The picker values are language codes. Choosing one writes the view model, whose
    // `languageChanged` then refreshes this card and shows the toast.
    language_ = new PickerRow(QStringLiteral("Language"), QString(), recognitionLanguages(), this);
    contentLayout()->addWidget(language_);
    connect(language_, &PickerRow::chosen, this,
            [this](const QString& code) { vm_.setLanguage(code); });
    addDivider();

    block_ = new QWidget(this);
    block_->setObjectName(QStringLiteral("outputModeBlock"));
    markGroup(block_, QStringLiteral("Output Mode"));
    auto* blockLayout = new QVBoxLayout(block_);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(8);
    blockLayout->addWidget(makeSettingsLabel(QStringLiteral("Output Mode"), FontWeight::DemiBold,
                                             13, HomePalette::textPrimary(), block_));
    for (const OutputModeChoice& choice : outputModeChoices()) {
        auto* option = new OutputModeOption(choice.title, choice.example, choice.subtitle, block_);
        // The mode key is kept as a dynamic property so `option()` and `showState` can map each
        // widget back to its mode.
        option->setProperty("value", choice.value);
        options_ << option;
        blockLayout->addWidget(option);
        // `choice` is captured by value. A click sets the mode, saves at once and shows that
        // choice's toast.
        connect(option, &QAbstractButton::clicked, this, [this, choice, toast] {
            vm_.setOutputMode(choice.value);
            vm_.save();
            toast(choice.toast);
        });
    }
    contentLayout()->addWidget(block_);
    // One stop of the Tab key; the arrows choose another mode.
    makeChoiceGroup({options_.begin(), options_.end()});

    // The toast names the language through `languageName`: "de" gives "Language: German".
    connect(&vm, &M::languageChanged, this, [this, toast](const QString& code) {
        showState();
        toast(QStringLiteral("Language: ") + languageName(code));
    });
    connect(&vm, &M::offlineModeChanged, this, [this] { showState(); });
    connect(&vm, &M::outputModeChanged, this, [this] { showState(); });
    // Syncs the picker and output options with the view model's state at construction.
    showState();
}

// Matches the stored "value" property and returns nullptr for a key with no option.
OutputModeOption* TranscriptionCard::option(const QString& value) const {
    for (OutputModeOption* option : options_) {
        if (option->property("value").toString() == value) return option;
    }
    return nullptr;
}

// Everything here is recomputed from the view model, so repeated calls from the three signals give
// the same result.
void TranscriptionCard::showState() {
    const bool offline = vm_.offlineMode();
    const QString& language = vm_.language();
    language_->setValue(language);
    // Offline, the picker is disabled and dimmed to 0.6 opacity, and its explanation switches to
    // an orange warning.
    language_->picker()->setEnabled(!offline);
    setDrawnOpacity(language_, offline ? 0.6 : 1.0);
    if (offline) {
        language_->setExplanation(QStringLiteral("Only English available in offline mode"),
                                  withAlpha(QColor(255, 149, 0), 0.8));
    } else {
        language_->setExplanation(QStringLiteral("Auto-detect supports mixed languages"),
                                  HomePalette::textSecondary());
    }
    // Visibility is decided first for the whole block, then for each option. For "fr" online, the
    // block shows, along with Same language and Translate, but Roman script is hidden.
    block_->setVisible(showsOutputModes(offline, language));
    for (OutputModeOption* option : options_) {
        const QString value = option->property("value").toString();
        option->setVisible(offersOutputMode(value, language));
        // Only the option whose key exactly equals `outputMode()` is marked selected.
        option->setSelected(vm_.outputMode() == value);
    }
}

}  // namespace pralo

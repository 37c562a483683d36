#pragma once

#include <functional>

#include "core/session_keys.h"

#include <QList>
#include <QString>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

namespace pralo {

class InputDeviceInfoRow;
class PickerRow;

// The recognition languages in picker order: stored code and shown name.
const QList<PickerEntry>& recognitionLanguages();
// The name of a code, or the code itself when the table lacks it.
QString languageName(const QString& code);

// One row of the Output Mode block.
struct OutputModeChoice {
    QString value;  // what the settings store
    QString title;
    QString example;
    QString subtitle;  // may be empty
    QString toast;
};
const QList<OutputModeChoice>& outputModeChoices();
// Whether the Output Mode block shows, and which of its rows, for the settings.
bool showsOutputModes(bool offlineMode, const QString& language);
bool offersOutputMode(const QString& value, const QString& language);

// The current input device.
class MicrophoneCard : public SettingsCard {
    Q_OBJECT
public:
    explicit MicrophoneCard(QWidget* parent = nullptr);
    InputDeviceInfoRow* deviceRow() const { return row_; }

private:
    InputDeviceInfoRow* row_;
};

// The four switches that shape a recording. Where the desktop runs a command
// for the trigger (`sessionKeys`), every recording toggles: Continuous Mode
// shows on, and cannot be turned off there.
class RecordingCard : public SettingsCard {
    Q_OBJECT
public:
    RecordingCard(HomeViewModel& vm, const SettingsToast& toast,
                  std::function<SessionKeys()> sessionKeys = {}, QWidget* parent = nullptr);

    SettingRow* continuousRow() const { return continuous_; }
    SettingRow* silenceRow() const { return silence_; }

private:
    void followDesktop();

    HomeViewModel& vm_;
    std::function<SessionKeys()> sessionKeys_;
    SettingRow* continuous_ = nullptr;
    SettingRow* silence_ = nullptr;
};

// Voice commands, the recognition language and the output mode.
class TranscriptionCard : public SettingsCard {
    Q_OBJECT
public:
    TranscriptionCard(HomeViewModel& vm, const SettingsToast& toast, QWidget* parent = nullptr);

    PickerRow* languageRow() const { return language_; }
    QWidget* outputModeBlock() const { return block_; }
    OutputModeOption* option(const QString& value) const;

private:
    void showState();

    HomeViewModel& vm_;
    PickerRow* language_;
    QWidget* block_;
    QList<OutputModeOption*> options_;
};

}  // namespace pralo

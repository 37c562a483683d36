#pragma once

#include <optional>

#include <QString>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

class QLabel;

namespace pralo {

struct VoiceProfileData;

// The summary of a stored voice profile: "Profile: Male · 118Hz".
QString voiceProfileSummary(const VoiceProfileData& profile);

// The voice isolation switch, usable only once a voice profile exists, the
// profile's summary and the way to record one (again).
class VoiceIsolationCard : public SettingsCard {
    Q_OBJECT
public:
    VoiceIsolationCard(HomeViewModel& vm, const SettingsToast& toast, QWidget* parent = nullptr);

    // Tests for the profile file again and shows what it finds.
    void refresh() override;

    SettingRow* isolationRow() const { return row_; }
    QWidget* summaryRow() const { return summary_; }
    QLabel* summaryLabel() const { return summaryText_; }
    QAbstractButton* rerecordButton() const { return rerecord_; }
    QAbstractButton* setUpButton() const { return setUp_; }

signals:
    void voiceProfileRerunRequested();

private:
    HomeViewModel& vm_;
    SettingRow* row_;
    QWidget* summary_;
    QLabel* summaryText_;
    QAbstractButton* rerecord_;
    QAbstractButton* setUp_;
};

}  // namespace pralo

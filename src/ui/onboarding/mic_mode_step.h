#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace pralo {

class OnboardingState;
class SwitchControl;

// A reason to dictate with the built-in microphone.
struct MicModeBenefit {
    QString symbol;
    QColor color;
    QString title;
    QString text;
};
const QList<MicModeBenefit>& micModeBenefits();

// The microphone-mode step: recommends the built-in microphone and offers a
// switch for an external one. Continue stores the choice ("studio" or
// "airpods"), saves the settings, announces it and leads to the practice
// dictation; Back returns to the permissions step and stores nothing.
class MicModeStep : public QWidget {
    Q_OBJECT
public:
    explicit MicModeStep(OnboardingState& state, QWidget* parent = nullptr);

    bool useExternalMic() const;
    void setUseExternalMic(bool external);
    void saveAndContinue();
    void back();

private:
    OnboardingState& state_;
    SwitchControl* switch_;
};

QWidget* makeMicModeStep(OnboardingState& state);

}  // namespace pralo

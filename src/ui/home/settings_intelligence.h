#pragma once

#include <QList>
#include <QString>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

class QLabel;

namespace pralo {

class DesktopKeysSection;

// A picker's entries with the name each value has in its toast.
struct NamedChoice {
    QString value;
    QString label;
    QString toastName;
};
const QList<NamedChoice>& rewriteStyleChoices();
const QList<NamedChoice>& rewriteModelChoices();
// The toast name of `value`, or the value itself when the list lacks it.
QString toastName(const QList<NamedChoice>& choices, const QString& value);

// The trigger keys the picker offers: every key of the fixed table, Fn only
// where the key source reports it (or when it is the stored key).
QList<PickerEntry> triggerKeyEntries(bool functionKeyAvailable, const QString& current);

// What happens to the recognised text and where recognition runs, with the
// on-device set-up of Offline Mode.
class IntelligenceCard : public SettingsCard {
    Q_OBJECT
public:
    IntelligenceCard(HomeViewModel& vm, const SettingsServices& services,
                     const SettingsToast& toast, QWidget* parent = nullptr);

    PickerRow* rewriteStyleRow() const { return style_; }
    PickerRow* algoRow() const { return algo_; }
    PickerRow* rewriteModelRow() const { return model_; }  // null for everyone but developers
    QWidget* offlineRow() const { return offlineRow_; }
    SettingsSwitch* offlineSwitch() const { return offlineSwitch_; }
    QLabel* offlineExplanation() const { return offlineExplanation_; }
    QWidget* progressBlock() const { return progressBlock_; }
    SettingsProgressBar* progressBar() const { return progress_; }
    QLabel* progressStatus() const { return status_; }
    QAbstractButton* cancelSetupButton() const { return cancel_; }
    // The failure of the latest set-up, until the next one starts.
    QWidget* failureBlock() const { return failure_; }
    QLabel* failureText() const { return failureText_; }

private:
    void showOfflineState();

    HomeViewModel& vm_;
    PickerRow* style_;
    HomeDivider* styleDivider_ = nullptr;
    PickerRow* algo_;
    PickerRow* model_ = nullptr;
    QWidget* offlineRow_;
    QLabel* offlineExplanation_;
    SettingsSwitch* offlineSwitch_;
    SettingsSpinner* spinner_;
    QWidget* progressBlock_;
    SettingsProgressBar* progress_;
    QLabel* status_;
    QAbstractButton* cancel_;
    QWidget* failure_;
    QLabel* failureText_;
};

// The key held to dictate. A change is saved and announced at once, so the
// running listener follows it. Where the desktop owns the shortcut (a Wayland
// session) the row shows the desktop's keys and where to change them instead.
class HotkeyCard : public SettingsCard {
    Q_OBJECT
public:
    HotkeyCard(HomeViewModel& vm, const SettingsServices& services, const SettingsToast& toast,
               QWidget* parent = nullptr);
    // The picker on X11; null where the desktop owns the shortcut.
    PickerRow* triggerKeyRow() const { return picker_; }
    // The desktop's shortcut, and its keys and consent; null on X11.
    ValueRow* desktopShortcutRow() const { return desktopRow_; }
    DesktopKeysSection* desktopKeys() const { return desktopKeys_; }

private:
    void showDesktopShortcut(const SettingsServices& services);

    PickerRow* picker_ = nullptr;
    ValueRow* desktopRow_ = nullptr;
    DesktopKeysSection* desktopKeys_ = nullptr;
};

}  // namespace pralo

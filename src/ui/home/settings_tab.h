#pragma once

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "core/session_keys.h"

class QScrollArea;
class QVBoxLayout;

namespace pralo {

class HomeToast;
class HomeViewModel;
class SettingsCard;
class SettingRow;

// What the Settings tab needs of the rest of the application. `standard()`
// wires the real services; tests replace single entries.
struct SettingsServices {
    // Sends the profession profile Config holds to the backend; the outcome is
    // not shown.
    std::function<QCoro::Task<>()> syncProfile;
    // The support address and the product web site's host name; an empty one
    // hides its row.
    std::function<QString()> supportEmail;
    std::function<QString()> webSiteHost;
    // Hands a link to the desktop (mail program, browser).
    std::function<bool(const QUrl&)> openUrl;
    // The desktop's file chooser for a glossary; empty when cancelled.
    std::function<QString(QWidget* parent)> chooseGlossaryFile;
    // Whether the developer-only rows show (PRALO_DEVELOPER=1).
    std::function<bool()> developerMode;
    // Whether the key source can report the Fn key, so it can be a trigger.
    std::function<bool()> functionKeyAvailable;
    // How the trigger works on this desktop (absent: a held key, as on X11),
    // and a request to ask the desktop again for its shortcut keys.
    std::function<SessionKeys()> sessionKeys;
    std::function<void()> refreshSessionKeys;

    static SettingsServices standard();
};

// Shows a short confirmation at the bottom of the tab.
using SettingsToast = std::function<void(const QString&)>;

// The binding of one switch to a flag of the view model, with the toasts its
// changes show.
struct FlagSetting {
    QString title;
    QString subtitle;
    bool (HomeViewModel::*get)() const;
    void (HomeViewModel::*set)(bool);
    void (HomeViewModel::*changed)(bool);
    QString onToast;
    QString offToast;
};

// A row for the flag appended to `card`: it shows the view model's value,
// writes the user's clicks into it and shows the toast on every change.
SettingRow* addFlagRow(SettingsCard* card, HomeViewModel& vm, const FlagSetting& setting,
                       const SettingsToast& toast);

// The fourth tab of the home window: every user setting as a column of cards
// in a scroll view, each change confirmed by a toast. Built each time the tab
// is selected, so it opens without a toast.
class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(std::shared_ptr<HomeViewModel> viewModel, SettingsServices services,
                QWidget* parent = nullptr);
    ~SettingsTab() override;

    void toast(const QString& message);

    HomeViewModel& viewModel() const { return *vm_; }
    HomeToast* toastView() const { return toast_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The card with this title, or null.
    SettingsCard* card(const QString& title) const;
    // The titles of the cards shown, top to bottom.
    QStringList shownCardTitles() const;

signals:
    // "Set Up Voice Profile" or "Re-record" was pressed: the onboarding's
    // voice-profile steps are to open.
    void voiceProfileRerunRequested();
    // An import chosen in the Legal Glossary card has ended (whatever its outcome).
    void glossaryImportFinished();

protected:
    bool event(QEvent* event) override;

private:
    void updateGlossaryCard();
    void refreshCards();

    std::shared_ptr<HomeViewModel> vm_;
    SettingsServices services_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QList<SettingsCard*> cards_;
    SettingsCard* glossary_ = nullptr;
    HomeToast* toast_;
};

}  // namespace pralo

#pragma once

#include <QList>
#include <QString>

namespace pralo {

// What a tray menu item does when chosen. Rows without an action are
// information lines and are shown disabled.
enum class MenuAction {
    None,
    ToggleDictationMode,
    ShowHistory,
    ToggleMeeting,
    CheckForUpdates,
    EmailHelp,
    Quit,
};

struct MenuRow {
    bool separator = false;
    QString text;
    bool enabled = false;
    MenuAction action = MenuAction::None;

    static MenuRow line(const QString& text) { return {false, text, false, MenuAction::None}; }
    static MenuRow item(const QString& text, MenuAction action) {
        return {false, text, true, action};
    }
    static MenuRow divider() { return {true, {}, false, MenuAction::None}; }
    bool operator==(const MenuRow&) const = default;
};

// The statistics figures the menu shows, already computed by the statistics
// store (the time-saved texts included).
struct MenuStats {
    qint64 todayWords = 0;
    qint64 todaySessions = 0;
    qint64 todayAvgWPM = 0;
    QString timeSavedToday = QStringLiteral("0 min");
    qint64 totalWords = 0;
    qint64 totalSessions = 0;
    QString timeSavedAllTime = QStringLiteral("0 min");
};

struct InputDeviceInfo {
    QString name;  // empty: no default input, or its name cannot be read
    bool isExternal = false;
};

struct MeetingStatus {
    bool isActive = false;
    QString formattedElapsedTime;  // "m:ss"
    qint64 segmentCount = 0;
};

// Everything one menu build reads, captured at that moment.
struct MenuState {
    bool continuousMode = false;
    QString hotkey;
    // Where the desktop owns the trigger, its own name (a chord); else empty
    // and the hotkey's name is shown.
    QString desktopTrigger;
    // The desktop owns the trigger and binds no chord to it yet.
    bool triggerUnbound = false;
    QString profession;
    QString dictationMode;
    MenuStats stats;
    InputDeviceInfo input;
    MeetingStatus meeting;
    QString version;       // empty when unknown
    QString supportEmail;  // deployment setting
    // The build has an update feed to check; without one the menu says that
    // it checks for none instead of offering a check that cannot succeed.
    bool checksForUpdates = true;
};

// What the menu and the home window say where the build has no update feed.
inline constexpr char kNoUpdateChecks[] = "This build does not check for updates";

// The rows of the tray menu, top to bottom.
QList<MenuRow> buildMenuModel(const MenuState& state);

// First letter of every white-space separated word upper-case, the rest
// lower-case ("software developer" -> "Software Developer").
QString capitalizedWords(const QString& text);

// "Tandril v<version>", or "Tandril v?" when the version is not known.
QString versionLine(const QString& version);

// "mailto:<address>?subject=Tandril%20help%20request".
QString helpMailUrl(const QString& supportEmail);

}  // namespace pralo

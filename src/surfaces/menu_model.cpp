/*
 * Turns one MenuState snapshot into the tray menu's rows, top to bottom, as a pure function of
 * that snapshot. The rows run: the trigger line, today's and all-time statistics, an optional
 * dictation-mode pair, the input device, the open item, the meeting rows, the update row and
 * version line, an optional help item, and quit. Dividers close each group. The anonymous helpers
 * each format one information line. The public helpers give the version text, the help link and
 * title-cased profession names. Because MenuRow has defaulted equality, two builds from equal
 * states compare equal.
 */
#include "surfaces/menu_model.h"

#include "core/counted_text.h"
#include "rewrite/profession_tables.h"
#include "surfaces/hotkey_display_names.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

QString num(qint64 value) {
    return QString::number(value);
}

QString words(qint64 count) {
    return countedNoun(count, "word"_L1, "words"_L1);
}

QString sessions(qint64 count) {
    return countedNoun(count, "session"_L1, "sessions"_L1);
}

// Checks run in a fixed order: an unbound desktop trigger wins, then the desktop's own chord name,
// then the hotkey's display name. For example, with continuousMode true, desktopTrigger empty and
// a display name of N, the line is "Toggle [N] to dictate".
QString triggerKeyLine(const MenuState& s) {
    // Nothing stands in brackets for a chord that is not there.
    if (s.triggerUnbound) return QStringLiteral("No shortcut starts a dictation yet");
    const QString name =
        s.desktopTrigger.isEmpty() ? hotkeyDisplayName(s.hotkey) : s.desktopTrigger;
    return (s.continuousMode ? QStringLiteral("Toggle") : QStringLiteral("Hold")) +
           QStringLiteral(" [") + name + QStringLiteral("] to dictate");
}

// The time-saved text arrives already formatted, so it is appended as is. For example, 120 words,
// 3 sessions, 40 WPM and "2 min" give "Today:  <120 words>  |  <3 sessions>  |  40 WPM  |  2 min
// saved", with the word and session parts coming from countedNoun.
QString todayLine(const MenuStats& st) {
    return QStringLiteral("Today:  ") + words(st.todayWords) + QStringLiteral("  |  ") +
           sessions(st.todaySessions) + QStringLiteral("  |  ") + num(st.todayAvgWPM) +
           QStringLiteral(" WPM  |  ") + st.timeSavedToday + QStringLiteral(" saved");
}

// Unlike today's line, this one carries no WPM figure.
QString totalLine(const MenuStats& st) {
    return QStringLiteral("Total:  ") + words(st.totalWords) + QStringLiteral("  |  ") +
           sessions(st.totalSessions) + QStringLiteral("  |  ") + st.timeSavedAllTime +
           QStringLiteral(" saved");
}

// The symbol depends only on isExternal, so it shows even when there is no device name. An empty
// name alone gives the "No microphone detected" text.
QString inputLine(const InputDeviceInfo& in) {
    const QString symbol =
        in.isExternal ? QStringLiteral("\U0001F3A7") : QStringLiteral("\U0001F4BB");
    if (in.name.isEmpty()) return symbol + QStringLiteral(" No microphone detected");
    return symbol + QStringLiteral(" Input: ") + in.name;
}

}  // namespace

// Each white-space character is copied as it is and starts a new word, so runs of spaces survive.
// Every other character is upper-cased when it starts a word and lower-cased otherwise, so
// "mcDONALD  x" becomes "Mcdonald  X".
QString capitalizedWords(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool atWordStart = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            out += c;
            atWordStart = true;
        } else {
            out += atWordStart ? c.toUpper() : c.toLower();
            atWordStart = false;
        }
    }
    return out;
}

// An empty version becomes "?"; any other text is appended unchanged.
QString versionLine(const QString& version) {
    return QStringLiteral("Tandril v") + (version.isEmpty() ? QStringLiteral("?") : version);
}

// The address is inserted as given; only the subject is already percent-encoded.
QString helpMailUrl(const QString& supportEmail) {
    return QStringLiteral("mailto:") + supportEmail +
           QStringLiteral("?subject=Tandril%20help%20request");
}

QList<MenuRow> buildMenuModel(const MenuState& s) {
    QList<MenuRow> rows;
    rows << MenuRow::line(triggerKeyLine(s)) << MenuRow::divider();
    rows << MenuRow::line(todayLine(s.stats)) << MenuRow::line(totalLine(s.stats))
         << MenuRow::divider();

    // An empty profession or "other" leaves out the whole mode group, its divider included. Any
    // dictationMode other than "work" reads as personal.
    if (!s.profession.isEmpty() && s.profession != QStringLiteral("other")) {
        const bool work = s.dictationMode == QStringLiteral("work");
        rows << MenuRow::line(work ? QStringLiteral("Professional Mode (") +
                                         capitalizedWords(professionDisplayName(s.profession)) +
                                         QStringLiteral(")")
                                   : QStringLiteral("Personal Mode"));
        rows << MenuRow::item(
            work ? QStringLiteral("Switch to Personal") : QStringLiteral("Switch to Professional"),
            MenuAction::ToggleDictationMode);
        rows << MenuRow::divider();
    }

    rows << MenuRow::line(inputLine(s.input)) << MenuRow::divider();
    rows << MenuRow::item(QStringLiteral("Open Tandril"), MenuAction::ShowHistory)
         << MenuRow::divider();

    // For example, an active meeting at "3:07" with 4 segments gives "Meeting: 3:07 | <4
    // segments>" followed by the stop item. An inactive meeting gives only the start item.
    if (s.meeting.isActive) {
        rows << MenuRow::line(QStringLiteral("Meeting: ") + s.meeting.formattedElapsedTime +
                              QStringLiteral(" | ") +
                              countedNoun(s.meeting.segmentCount, "segment"_L1, "segments"_L1));
        rows << MenuRow::item(QStringLiteral("Stop Meeting Mode"), MenuAction::ToggleMeeting);
    } else {
        rows << MenuRow::item(QStringLiteral("Meeting Mode"), MenuAction::ToggleMeeting);
    }
    rows << MenuRow::divider();

    // Without an update feed, the row becomes a disabled information line, so it has no action to
    // perform.
    rows << (s.checksForUpdates ? MenuRow::item(QStringLiteral("Check for Updates..."),
                                                MenuAction::CheckForUpdates)
                                : MenuRow::line(QString::fromLatin1(kNoUpdateChecks)))
         << MenuRow::line(versionLine(s.version)) << MenuRow::divider();
    // Without a support address the row would open a message to nobody.
    if (!s.supportEmail.trimmed().isEmpty()) {
        rows << MenuRow::item(QStringLiteral("Need help? ") + s.supportEmail, MenuAction::EmailHelp)
             << MenuRow::divider();
    }
    // Quit is the last row in every build.
    rows << MenuRow::item(QStringLiteral("Quit Tandril"), MenuAction::Quit);
    return rows;
}

}  // namespace pralo

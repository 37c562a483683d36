#pragma once

#include <QString>
#include <QWidget>

#include "core/session_keys.h"
#include "core/stats_store.h"
#include "surfaces/style.h"
#include "ui/home/home_tab_pages.h"

class QLabel;

namespace pralo {

// What the dashboard shows, worked out apart from the widgets.
namespace dashboard {

// Counts above 999 in thousands with one decimal ("1.3k"); others as they are.
QString countText(qint64 value);

// One figure of a card.
struct Badge {
    QString value;
    QString label;
    QString icon;  // a name of the symbol table
};
struct CardFigures {
    QString title;
    QString timeSaved;  // "12 min saved"
    QList<Badge> badges;
};
CardFigures todayCard(const TodayStats& today);
CardFigures allTimeCard(const AllTimeStats& allTime);

// The name the AI command hint gives the trigger key.
QString aiCommandKeyName(const QString& hotkey);
// The hint as rich text, the keys in bold (escaped). Where the desktop owns
// the keys (Wayland) it names the desktop's command chord.
QString aiCommandHint(const QString& hotkey, const SessionKeys& keys = SessionKeys());

struct Example {
    QString command;
    QString result;
};
const QList<Example>& aiCommandExamples();

// The figures the tab opens with: the server's when a synchronisation has
// brought them in this run, else the local statistics file's.
TodayStats initialToday();
AllTimeStats initialAllTime();

}  // namespace dashboard

// A figure with its label and symbol, taking an equal share of its row.
class StatBadge : public QWidget {
    Q_OBJECT
public:
    explicit StatBadge(const dashboard::Badge& badge, QWidget* parent = nullptr);
    void setBadge(const dashboard::Badge& badge);
    QString value() const;

private:
    QLabel* value_;
    QLabel* icon_;
    QLabel* label_;
};

// A statistics card: title, time saved and a row of badges.
class StatsCard : public QWidget {
    Q_OBJECT
public:
    explicit StatsCard(const dashboard::CardFigures& figures, QWidget* parent = nullptr);
    void setFigures(const dashboard::CardFigures& figures);
    QString timeSavedText() const;
    QList<StatBadge*> badges() const { return badges_; }

private:
    QLabel* timeSaved_;
    QList<StatBadge*> badges_;
};

// The card that teaches the AI command gesture for the stored trigger key.
class AICommandTip : public QWidget {
    Q_OBJECT
public:
    explicit AICommandTip(const QString& hotkey, QWidget* parent = nullptr);
    QString hintText() const;

private:
    QLabel* hint_;
};

// The first tab: today's and all-time figures with the time saved, the AI
// command tip and the support line. Each time it comes on screen it asks the
// backend to synchronise the statistics and then shows the server's figures
// when the store has them; while it is open, it follows every change of the
// statistics (a dictation recorded, the server's figures come in).
class DashboardTab : public QWidget {
    Q_OBJECT
public:
    explicit DashboardTab(const HomeServices& services, QWidget* parent = nullptr);

    const TodayStats& today() const { return today_; }
    const AllTimeStats& allTime() const { return allTime_; }
    StatsCard* todayCard() const { return todayCard_; }
    StatsCard* allTimeCard() const { return allTimeCard_; }
    AICommandTip* aiCommandTip() const { return tip_; }
    // The support line; null when no support address is configured.
    QLabel* supportLine() const { return support_; }

signals:
    // The synchronisation started on the latest appearance has ended.
    void synchronised();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> synchroniseStats();
    void setFigures(const TodayStats& today, const AllTimeStats& allTime);

    HomeServices services_;
    TodayStats today_;
    AllTimeStats allTime_;
    StatsCard* todayCard_;
    StatsCard* allTimeCard_;
    AICommandTip* tip_;
    QLabel* support_ = nullptr;
};

}  // namespace pralo

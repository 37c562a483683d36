/*
 * Builds the dashboard tab. Free functions in the dashboard namespace turn statistics into card
 * figures and the AI-command hint, and StatBadge, StatsCard and AICommandTip lay that text out.
 * DashboardTab keeps the current TodayStats and AllTimeStats and routes every refresh through
 * setFigures, which rebuilds the CardFigures and pushes them into the badges created at
 * construction. Figures are refreshed in two ways: a StatsChanged notification while the tab
 * exists, and synchroniseStats, a coroutine started on each programmatic show that awaits the
 * backend sync and then prefers server figures. The tip re-renders its hint whenever
 * SessionKeysChanged arrives.
 */
#include "ui/home/dashboard_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/stats_sync.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"

namespace pralo {

namespace dashboard {

// Counts above 999 are shown in thousands with one decimal, so 1340 becomes "1.3k" and 1000
// becomes "1.0k", while 999 and any negative value go through QString::number unchanged.
QString countText(qint64 value) {
    if (value > 999) return QString::asprintf("%.1fk", value / 1000.0);
    return QString::number(value);
}

// The today card has three badges in a fixed order. Only the word count is shortened, while
// sessions and WPM are printed whole. StatsCard creates its badges from this list once, so later
// figures must keep the same count and order.
CardFigures todayCard(const TodayStats& today) {
    return {
        QStringLiteral("Today"),
        today.timeSavedToday() + QStringLiteral(" saved"),
        {{countText(today.words), QStringLiteral("Words"), QStringLiteral("text.word.spacing")},
         {QString::number(today.sessions), QStringLiteral("Sessions"), QStringLiteral("mic.fill")},
         {QString::number(today.avgWPM), QStringLiteral("WPM"), QStringLiteral("speedometer")}}};
}

// The all-time card has four badges, and both words and sessions are shortened because they grow
// without bound.
CardFigures allTimeCard(const AllTimeStats& allTime) {
    return {
        QStringLiteral("All Time"),
        allTime.timeSavedAllTime() + QStringLiteral(" saved"),
        {{countText(allTime.totalWords), QStringLiteral("Words"),
          QStringLiteral("text.word.spacing")},
         {countText(allTime.totalSessions), QStringLiteral("Sessions"), QStringLiteral("mic.fill")},
         {QString::number(allTime.daysActive), QStringLiteral("Days"), QStringLiteral("calendar")},
         {QString::number(allTime.avgWPM), QStringLiteral("WPM"), QStringLiteral("speedometer")}}};
}

// Only the three listed names are translated; any other stored name, for example "alt_r", is shown
// exactly as stored.
QString aiCommandKeyName(const QString& hotkey) {
    if (hotkey == QLatin1String("ctrl_l")) return QStringLiteral("Control");
    if (hotkey == QLatin1String("shift_l")) return QStringLiteral("Shift");
    // The left Command key of the original keyboard is the Super key here.
    if (hotkey == QLatin1String("cmd_l")) return QStringLiteral("Super");
    return hotkey;
}

// The desktop's chord is named only on Wayland, once it is known and the trigger is no longer
// Pending. Otherwise the trigger kind picks the text. A HeldKey trigger, and every session that is
// not Wayland, falls through to the hold-and-tap text. Every inserted name is HTML-escaped because
// the hint label renders rich text.
QString aiCommandHint(const QString& hotkey, const SessionKeys& keys) {
    if (keys.isWayland()) {
        // A way to start one on every road: the desktop's chord, or how to get one.
        const QString then = QStringLiteral(
            ", then press it, speak a command and press it again. Tandril will "
            "use AI to execute it.");
        if (!keys.commandKeys.isEmpty() && keys.trigger != SessionKeys::Trigger::Pending) {
            return QStringLiteral("Press <b>") + keys.commandKeys.toHtmlEscaped() +
                   QStringLiteral(
                       "</b>, speak a command, then press it again. Tandril will use AI to "
                       "execute it.");
        }
        // A chord that is already known while the trigger is still Pending is not shown, because
        // the Pending text takes precedence.
        switch (keys.trigger) {
            case SessionKeys::Trigger::Pending:
                return QStringLiteral(
                    "Tandril is asking your desktop for the AI command's "
                    "shortcut.");
            case SessionKeys::Trigger::Shortcut:
                return QStringLiteral("Give Tandril's AI command a shortcut in ") +
                       shortcutSettingsPlace(keys.desktop).toHtmlEscaped() + then;
            // When the program can add shortcuts itself, the hint points to its own settings;
            // otherwise it asks the person to bind the program's toggle command in the desktop's
            // custom-shortcut settings.
            case SessionKeys::Trigger::Command:
                if (keys.canAddShortcuts) {
                    return QStringLiteral(
                               "Add the AI command's shortcut under Settings \u203A "
                               "Hotkey") +
                           then;
                }
                return QStringLiteral("Bind <b>") +
                       toggleCommandCommand(keys.program).toHtmlEscaped() +
                       QStringLiteral("</b> to a key in ") +
                       customShortcutPlace(keys.desktop).toHtmlEscaped() + then;
            // Leaving the switch here leads to the held-key text below.
            case SessionKeys::Trigger::HeldKey:
                break;
        }
    }
    return QStringLiteral("Hold <b>") + aiCommandKeyName(hotkey).toHtmlEscaped() +
           QStringLiteral(
               "</b>, tap <b>Space</b>, then speak a command. Tandril will use AI to "
               "execute it.");
}

// The list is built once and lives for the rest of the program, so the returned reference stays
// valid.
const QList<Example>& aiCommandExamples() {
    static const QList<Example> examples{
        {QStringLiteral("Reply to this saying I'll be there at 5"),
         QStringLiteral("Writes a reply in the right tone")},
        {QStringLiteral("Summarize this in 2 bullet points"),
         QStringLiteral("Condenses selected text")},
        {QStringLiteral("Write a subject line for this email"),
         QStringLiteral("Generates a subject line")},
    };
    return examples;
}

// This is called both at construction and on every StatsChanged notification, so server figures,
// once a sync has brought them in, replace the local ones on each refresh.
TodayStats initialToday() {
    if (std::optional<TodayStats> server = serverTodayStats()) return *server;
    return todayStats();
}

AllTimeStats initialAllTime() {
    if (std::optional<AllTimeStats> server = serverAllTimeStats()) return *server;
    return allTimeStats();
}

}  // namespace dashboard

namespace {

// The label is fixed to the pixmap's size, so the layout never stretches the symbol.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(homeSymbol(symbol, color, size, parent));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------

StatBadge::StatBadge(const dashboard::Badge& badge, QWidget* parent)
    : QWidget(parent),
      value_(makeHomeLabel(QString(), TextRole::StatValue, this)),
      icon_(new QLabel(this)),
      label_(makeHomeLabel(QString(), TextRole::StatLabel, this)) {
    // Combined with the stretch factor of 1 that StatsCard gives each badge in its row, this
    // splits the width evenly among the badges.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    value_->setObjectName(QStringLiteral("value"));
    value_->setAlignment(Qt::AlignCenter);
    column->addWidget(value_);
    auto* caption = new QHBoxLayout();
    caption->setSpacing(3);
    // The matching stretches on either side centre the icon and label as a pair under the value.
    caption->addStretch(1);
    icon_->setFixedSize(9, 9);
    caption->addWidget(icon_, 0, Qt::AlignVCenter);
    caption->addWidget(label_, 0, Qt::AlignVCenter);
    caption->addStretch(1);
    column->addLayout(caption);
    // Filling the badge through setBadge means construction and later updates share one code path.
    setBadge(badge);
}

void StatBadge::setBadge(const dashboard::Badge& badge) {
    value_->setText(badge.value);
    label_->setText(badge.label);
    icon_->setPixmap(homeSymbol(badge.icon, HomePalette::textSecondary(), 9, this));
    // The accessible name pairs the label and value, for example "Words: 1.3k".
    setAccessibleName(badge.label + QStringLiteral(": ") + badge.value);
}

QString StatBadge::value() const {
    return value_->text();
}

// ---------------------------------------------------------------------------

StatsCard::StatsCard(const dashboard::CardFigures& figures, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new HomeCard(12, this);
    outer->addWidget(card);

    auto* header = new QHBoxLayout();
    header->addWidget(makeHomeLabel(figures.title, TextRole::CardTitle, card));
    header->addStretch(1);
    auto* saved = new QHBoxLayout();
    saved->setSpacing(4);
    saved->addWidget(
        symbolLabel(QStringLiteral("clock.badge.checkmark"), HomePalette::success(), 11, card), 0,
        Qt::AlignVCenter);
    timeSaved_ = makeHomeLabel(QString(), TextRole::TimeSaved, card);
    timeSaved_->setObjectName(QStringLiteral("timeSaved"));
    saved->addWidget(timeSaved_, 0, Qt::AlignVCenter);
    header->addLayout(saved);
    card->contentLayout()->addLayout(header);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    // A divider goes before every badge except the first, so three badges get two dividers.
    for (qsizetype i = 0; i < figures.badges.size(); ++i) {
        if (i > 0)
            row->addWidget(new HomeDivider(Qt::Vertical, 36, 0.2, card), 0, Qt::AlignVCenter);
        auto* badge = new StatBadge(figures.badges[i], card);
        badges_ << badge;
        row->addWidget(badge, 1);
    }
    card->contentLayout()->addLayout(row);
    // timeSaved_ was created empty above and receives its text here; the badges are set a second
    // time with the same figures.
    setFigures(figures);
}

void StatsCard::setFigures(const dashboard::CardFigures& figures) {
    timeSaved_->setText(figures.timeSaved);
    // Only as many badges as both lists hold are updated; extra figures are ignored, and no badge
    // is ever added or removed after construction.
    for (qsizetype i = 0; i < badges_.size() && i < figures.badges.size(); ++i) {
        badges_[i]->setBadge(figures.badges[i]);
    }
}

QString StatsCard::timeSavedText() const {
    return timeSaved_->text();
}

// ---------------------------------------------------------------------------

AICommandTip::AICommandTip(const QString& hotkey, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new HomeCard(8, this);
    outer->addWidget(card);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(symbolLabel(QStringLiteral("wand.and.stars"), rgba(0.7, 0.5, 0.9), 13, card),
                      0, Qt::AlignVCenter);
    header->addWidget(makeHomeLabel(QStringLiteral("AI Commands"), TextRole::CardTitle, card), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    card->contentLayout()->addLayout(header);

    hint_ = makeHomeLabel(QString(), TextRole::Body, card);
    hint_->setObjectName(QStringLiteral("aiHint"));
    hint_->setTextFormat(Qt::RichText);
    hint_->setWordWrap(true);
    // The lambda reads currentSessionKeys on every call instead of capturing the keys, so each
    // call renders the desktop's latest answer.
    const auto update = [hint = hint_, hotkey] {
        hint->setText(dashboard::aiCommandHint(hotkey, currentSessionKeys()));
    };
    update();
    // The desktop answers with its keys a moment after start.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         hint_, [update](const QVariant&) { update(); });
    card->contentLayout()->addWidget(hint_);

    auto* examples = new QVBoxLayout();
    examples->setContentsMargins(0, 2, 0, 0);
    examples->setSpacing(4);
    for (const dashboard::Example& example : dashboard::aiCommandExamples()) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* command =
            makeHomeLabel(QStringLiteral("\u201C") + example.command + QStringLiteral("\u201D"),
                          TextRole::ExampleCommand, card);
        auto* result = makeHomeLabel(QStringLiteral("\u2192 ") + example.result,
                                     TextRole::ExampleResult, card);
        result->setWordWrap(true);
        line->addWidget(command, 0, Qt::AlignTop);
        line->addWidget(result, 1, Qt::AlignTop);
        examples->addLayout(line);
    }
    card->contentLayout()->addLayout(examples);
}

QString AICommandTip::hintText() const {
    return hint_->text();
}

// ---------------------------------------------------------------------------

DashboardTab::DashboardTab(const HomeServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      today_(dashboard::initialToday()),
      allTime_(dashboard::initialAllTime()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    // makeScrollingColumn fills in `column` through its out-parameter; the layouts below rely on
    // it being set.
    QScrollArea* scroll = makeScrollingColumn(this, &column);
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    // Nothing on the page takes the keyboard: the page itself does, to scroll.
    makeStopWhileScrolling(scroll);
    outer->addWidget(scroll);
    QWidget* content = scroll->widget();
    // The page has no top inset, only side and bottom insets.
    column->setContentsMargins(HomeMetrics::kPageInset, 0, HomeMetrics::kPageInset,
                               HomeMetrics::kPageInset);
    column->setSpacing(HomeMetrics::kCardSpacing);

    todayCard_ = new StatsCard(dashboard::todayCard(today_), content);
    todayCard_->setObjectName(QStringLiteral("todayCard"));
    allTimeCard_ = new StatsCard(dashboard::allTimeCard(allTime_), content);
    allTimeCard_->setObjectName(QStringLiteral("allTimeCard"));
    tip_ = new AICommandTip(Config::shared().hotkey, content);
    column->addWidget(todayCard_);
    column->addWidget(allTimeCard_);
    column->addWidget(tip_);

    // Both a missing callback and an empty address leave support_ null, so no support line is
    // shown.
    const QString email = services_.supportEmail ? services_.supportEmail() : QString();
    if (!email.isEmpty()) {
        const TextStyle lead = {FontWeight::Medium, 12, SystemColors::secondaryLabel()};
        // The text is HTML-escaped and the colour is written as #AARRGGBB, so an address
        // containing characters such as "<" cannot break the markup.
        const auto span = [](const QString& text, int weight, const QColor& color) {
            return QStringLiteral("<span style=\"font-weight:%1; color:%2\">%3</span>")
                .arg(weight)
                .arg(color.name(QColor::HexArgb), text.toHtmlEscaped());
        };
        support_ = new QLabel(content);
        support_->setObjectName(QStringLiteral("supportLine"));
        support_->setFont(styleFont(lead.weight, lead.pixelSize));
        support_->setTextFormat(Qt::RichText);
        support_->setWordWrap(true);
        support_->setText(span(QStringLiteral("Need help? Reach out here: "), 500, lead.color) +
                          span(email, 600, HomePalette::accent()));
        // The address can be selected and copied, but it is not a clickable link.
        support_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        support_->setAccessibleName(QStringLiteral("Need help? Reach out here: ") + email);
        support_->setContentsMargins(0, 4, 0, 0);
        column->addWidget(support_);
    }
    column->addStretch(1);
    // A dictation recorded, or the backend's figures come in, while the tab is
    // open: the cards follow.
    NotificationCenter::shared().observe(
        QString::fromLatin1(Notifications::StatsChanged), this, [this](const QVariant&) {
            // Unlike synchroniseStats, this refresh falls back to the local statistics when the
            // server has sent no figures.
            setFigures(dashboard::initialToday(), dashboard::initialAllTime());
        });
}

// Spontaneous show events come from the window system, for example a restore from the task bar,
// and do not start a sync.
void DashboardTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen, not a window restored from the task bar.
    if (!event->spontaneous()) synchroniseStats();
}

// The QPointer lets the coroutine detect that the tab was destroyed while it was suspended. The
// sync callable is copied into the coroutine frame so it outlives the await even if services_ goes
// away with the tab.
QCoro::Task<> DashboardTab::synchroniseStats() {
    QPointer<DashboardTab> self(this);
    std::function<QCoro::Task<>()> sync = services_.syncStats;
    if (sync) {
        QCoro::Task<> task = sync();
        co_await std::move(task);
    }
    // No member may be touched after resumption unless the tab still exists.
    if (!self) co_return;
    // Only server figures replace what the tab opened with.
    std::optional<TodayStats> today = serverTodayStats();
    std::optional<AllTimeStats> allTime = serverAllTimeStats();
    // value_or keeps the figures currently shown for any part the server has not supplied, so a
    // failed sync changes nothing.
    setFigures(today.value_or(today_), allTime.value_or(allTime_));
    // This is emitted even when no sync service is configured, so listeners always get an end
    // signal after each programmatic show.
    emit synchronised();
}

// Both cards are rebuilt from the stored figures, and StatsCard only updates the badges it already
// has.
void DashboardTab::setFigures(const TodayStats& today, const AllTimeStats& allTime) {
    today_ = today;
    allTime_ = allTime;
    todayCard_->setFigures(dashboard::todayCard(today_));
    allTimeCard_->setFigures(dashboard::allTimeCard(allTime_));
}

}  // namespace pralo

#include "ui/home/history_tab.h"

#include <QLabel>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "core/stats_sync.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/history_model.h"
#include "ui/home/history_view.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/kept_recordings_section.h"

namespace pralo {

namespace {

QWidget* makeEmptyState(QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("historyEmpty"));
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(homeSymbol(QStringLiteral("clock"), HomePalette::textTertiary(), 32, empty));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title =
        makeHomeLabel(QStringLiteral("No transcriptions yet"), TextRole::EmptyTitle, empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    // What the page says when there is nothing in it; the keyboard can rest here.
    markHeading(title);
    column->addWidget(title);
    auto* body = makeHomeLabel(QStringLiteral("Your dictation history will appear here."),
                               TextRole::EmptyBody, empty);
    body->setObjectName(QStringLiteral("emptyBody"));
    body->setAlignment(Qt::AlignCenter);
    column->addWidget(body);
    column->addStretch(1);
    return empty;
}

}  // namespace

HistoryTab::HistoryTab(QWidget* parent)
    : QWidget(parent),
      model_(new HistoryListModel(this)),
      list_(new HistoryListView(this)),
      empty_(makeEmptyState(this)) {
    // A kept recording that was transcribed is a new entry of the list. The
    // list follows before the rows above it do, so that a row that goes can
    // hand the keyboard to the list as it is now.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::KeptRecordingsChanged),
                                         this, [this](const QVariant&) {
                                             if (isVisible()) load();
                                         });
    kept_ = new KeptRecordingsSection(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(kept_);
    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    column->addWidget(body, 1);
    list_->setHistoryModel(model_);
    useOverlayScrollBar(list_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    stack_->setCurrentWidget(empty_);

    // The rows above the list come before it for the Tab key too, and the
    // keyboard on the last of them goes on to the list, or to the note that
    // the page is empty.
    kept_->setFollowedBy(list_);
    connect(kept_, &KeptRecordingsSection::focusLeft, this,
            [this](bool withRing) { focusScreenStart(empty_, withRing); });
    toast_ = new HomeToast(this);
    connect(kept_, &KeptRecordingsSection::deleted, this,
            [this] { toast_->toast(QStringLiteral("Recording deleted")); });
}

bool HistoryTab::showsEmptyState() const {
    return stack_->currentWidget() == empty_;
}

void HistoryTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen, not a window restored from the task bar.
    if (!event->spontaneous()) load();
}

void HistoryTab::load() {
    std::optional<QList<HistoryEntry>> server = serverHistory();
    model_->setEntries(server ? history::withLocalTexts(std::move(*server), historyEntries())
                              : historyEntries());
    stack_->setCurrentWidget(model_->rowCount() == 0 ? empty_ : static_cast<QWidget*>(list_));
}

}  // namespace pralo

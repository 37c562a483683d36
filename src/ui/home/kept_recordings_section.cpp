/*
 * Shows each kept recording as a card with its title, a Try Again link, a Delete link and its
 * reason, and rebuilds all cards whenever the KeptRecordingsChanged notification arrives. Try
 * Again posts RetryKeptRecording with the recording's id; Delete removes it and emits deleted with
 * the title on success. reload keeps keyboard focus steady across rebuilds: it notes the focused
 * card's id and button, moves focus into the new cards or to the widget set by setFollowedBy
 * before the old cards go, and emits focusLeft when there is nowhere to go. The section hides
 * itself when nothing is kept.
 */
#include "ui/home/kept_recordings_section.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/kept_recordings.h"
#include "core/notification_center.h"
#include "core/transcription_failure.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/history_model.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/home/settings_controls.h"

namespace pralo {

namespace {

const QString kDelete = QStringLiteral("Delete");

// A row's card as the list below paints its entries: the same insets,
// padding, corners and colour, so both read as one column.
class KeptRecordingCard : public QWidget {
public:
    explicit KeptRecordingCard(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
        const int padding = history::kCardPadding;
        layout_->setContentsMargins(padding, padding, padding, padding);
        layout_->setSpacing(history::kItemSpacing);
        // Stretches across the column; its height comes from its content.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCardShape(painter, rect(), HomeMetrics::kRowRadius, HomePalette::bgCard());
    }

private:
    QVBoxLayout* layout_;
};

}  // namespace

KeptRecordingsSection::KeptRecordingsSection(QWidget* parent)
    : QWidget(parent), rows_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("keptRecordings"));
    rows_->setContentsMargins(history::kSideInset, history::kEdgeGap, history::kSideInset, 0);
    rows_->setSpacing(history::kRowGap);
    // Every change to the kept list rebuilds all the cards.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::KeptRecordingsChanged),
                                         this, [this](const QVariant&) { reload(); });
    // Built once here, so the section starts out matching the stored list.
    reload();
}

QColor KeptRecordingsSection::reasonColour() {
    // The primary text colour at 72% opacity, so the reason reads as secondary to the title.
    return withAlpha(HomePalette::textPrimary(), 0.72);
}

QColor KeptRecordingsSection::deleteColour() {
    return HomePalette::textPrimary();
}

void KeptRecordingsSection::reload() {
    // Where the keyboard is: its row, and which of the row's buttons.
    QWidget* focus = QApplication::focusWidget();
    int focusedRow = -1;
    QString focusedId;
    bool onDelete = false;
    bool ringed = false;
    for (int i = 0; i < cards_.size(); ++i) {
        if (!cards_[i]->isAncestorOf(focus)) continue;
        focusedRow = i;
        focusedId = ids_[i];
        onDelete = focus == deleteButton(i);
        // Whether the focus ring showed is carried to the new target, so a keyboard user keeps
        // seeing it.
        ringed = showsFocusRing(focus);
    }
    // The old cards leave the layout now but stay alive and visible until focus has moved.
    const QList<QWidget*> old = std::exchange(cards_, {});
    for (QWidget* card : old) rows_->removeWidget(card);
    // ids_ runs parallel to cards_, one id per card at the same index.
    ids_.clear();

    const QList<KeptRecording> kept = KeptRecordings::list();
    for (const KeptRecording& recording : kept) {
        auto* card = new KeptRecordingCard(this);
        card->setObjectName(QStringLiteral("keptRecording"));
        const QString title = recording.title();
        const QString reason = recording.reason();
        // A screen reader names the group by what it holds.
        card->setAccessibleName(title);
        card->setAccessibleDescription(reason);

        auto* line = new QHBoxLayout();
        line->setSpacing(14);
        auto* titleLabel = makeHomeLabel(title, TextRole::HistoryText, card);
        titleLabel->setObjectName(QStringLiteral("keptTitle"));
        line->addWidget(titleLabel, 1);
        const QColor accent = HomePalette::accent();
        auto* again = new TextLinkButton(TranscriptionFailureText::kTryAgain, FontWeight::DemiBold,
                                         12, accent, card);
        again->setObjectName(QStringLiteral("keptTryAgain"));
        again->setAccessibleDescription(title);
        auto* remove = new TextLinkButton(kDelete, FontWeight::DemiBold, 12, deleteColour(), card);
        remove->setObjectName(QStringLiteral("keptDelete"));
        remove->setAccessibleDescription(title);
        line->addWidget(again);
        line->addWidget(remove);
        card->contentLayout()->addLayout(line);
        auto* reasonLabel = makeHomeLabel(reason, TextRole::HistoryMeta, card);
        reasonLabel->setObjectName(QStringLiteral("keptReason"));
        setLabelColor(reasonLabel, reasonColour());
        card->contentLayout()->addWidget(reasonLabel);

        // Captured by value, so each button acts on its own recording however the list changes
        // afterwards.
        const QString id = recording.id;
        connect(again, &QAbstractButton::clicked, this, [id] {
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::RetryKeptRecording), id);
        });
        connect(remove, &QAbstractButton::clicked, this, [this, id, title] {
            // deleted is emitted only when the removal succeeded.
            if (KeptRecordings::remove(id)) emit deleted(title);
        });
        rows_->addWidget(card);
        // Shown now, so that the keyboard can come to it below.
        card->show();
        cards_.append(card);
        ids_.append(id);
    }
    // Shown before focus moves, since a hidden section cannot take the keyboard.
    if (!kept.isEmpty()) show();
    orderTabStops();

    // The keyboard moves on before the cards it was in go, so it never
    // passes through whatever Qt would choose for it.
    if (focusedRow >= 0) {
        // Example: focus on row 2's Delete and that recording gone gives still = -1; with three or
        // more cards left, row 2's Try Again takes it; with two left, next_ does if it is a tab
        // stop, otherwise row 1's Try Again.
        const int still = static_cast<int>(ids_.indexOf(focusedId));
        QWidget* to = nullptr;
        if (still >= 0) {
            to = onDelete ? deleteButton(still) : tryAgainButton(still);
        } else if (focusedRow < cards_.size()) {
            to = tryAgainButton(focusedRow);
        } else if (next_ && isTabStop(next_)) {
            to = next_;
        } else if (!cards_.isEmpty()) {
            to = tryAgainButton(static_cast<int>(cards_.size()) - 1);
        }
        if (!to) {
            // Nowhere to go inside the section: focusLeft hands the choice on, with whether the
            // ring was shown.
            emit focusLeft(ringed);
        } else if (ringed) {
            focusWithRing(to);
        } else {
            to->setFocus(Qt::OtherFocusReason);
        }
    }
    // Hidden only after focus has left, so an emptied section does not drop the keyboard itself.
    if (kept.isEmpty()) hide();
    for (QWidget* card : old) {
        card->hide();
        // deleteLater keeps each card alive until control returns to the event loop, in case
        // reload was reached from inside one of its buttons' handlers.
        card->deleteLater();
    }
}

void KeptRecordingsSection::setFollowedBy(QWidget* next) {
    // Re-chained at once, so Tab goes from the last card to the new follower.
    next_ = next;
    orderTabStops();
}

void KeptRecordingsSection::orderTabStops() {
    // Cards made after what follows them would come after it in the Tab
    // order, which is the order widgets were made in.
    QWidget* last = nullptr;
    for (int row = 0; row < cards_.size(); ++row) {
        for (QWidget* button : {static_cast<QWidget*>(tryAgainButton(row)),
                                static_cast<QWidget*>(deleteButton(row))}) {
            if (last) QWidget::setTabOrder(last, button);
            last = button;
        }
    }
    // Without cards nothing is chained, and the Tab order around next_ is left as it is.
    if (last && next_) QWidget::setTabOrder(last, next_);
}

TextLinkButton* KeptRecordingsSection::tryAgainButton(int row) const {
    // Out-of-range rows, such as -1, give null.
    if (row < 0 || row >= cards_.size()) return nullptr;
    // Looked up by object name, since the card keeps no pointer to its buttons.
    return cards_[row]->findChild<TextLinkButton*>(QStringLiteral("keptTryAgain"));
}

TextLinkButton* KeptRecordingsSection::deleteButton(int row) const {
    if (row < 0 || row >= cards_.size()) return nullptr;
    return cards_[row]->findChild<TextLinkButton*>(QStringLiteral("keptDelete"));
}

}  // namespace pralo

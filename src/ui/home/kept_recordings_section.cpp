#include "ui/home/kept_recordings_section.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/kept_recordings.h"
#include "core/notification_center.h"
#include "core/transcription_failure.h"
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
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::KeptRecordingsChanged),
                                         this, [this](const QVariant&) { reload(); });
    reload();
}

void KeptRecordingsSection::reload() {
    // Where the keyboard was, so a row that goes does not drop it out of the tab.
    int focusedRow = -1;
    for (int i = 0; i < cards_.size(); ++i) {
        if (cards_[i]->isAncestorOf(QApplication::focusWidget())) focusedRow = i;
    }
    for (QWidget* card : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    ids_.clear();

    const QList<KeptRecording> kept = KeptRecordings::list();
    for (const KeptRecording& recording : kept) {
        auto* card = new KeptRecordingCard(this);
        card->setObjectName(QStringLiteral("keptRecording"));
        const QString title = recording.title();
        const QString reason = TranscriptionFailureText::reason(recording.failure);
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
        auto* remove = new TextLinkButton(kDelete, FontWeight::DemiBold, 12,
                                          HomePalette::textSecondary(), card);
        remove->setObjectName(QStringLiteral("keptDelete"));
        remove->setAccessibleDescription(title);
        line->addWidget(again);
        line->addWidget(remove);
        card->contentLayout()->addLayout(line);
        auto* reasonLabel = makeHomeLabel(reason, TextRole::HistoryMeta, card);
        reasonLabel->setObjectName(QStringLiteral("keptReason"));
        card->contentLayout()->addWidget(reasonLabel);

        const QString id = recording.id;
        connect(again, &QAbstractButton::clicked, this, [id] {
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::RetryKeptRecording), id);
        });
        connect(remove, &QAbstractButton::clicked, this, [id] { KeptRecordings::remove(id); });
        rows_->addWidget(card);
        cards_.append(card);
        ids_.append(id);
    }
    setVisible(!kept.isEmpty());
    if (focusedRow >= 0 && !cards_.isEmpty()) {
        tryAgainButton(std::min(focusedRow, static_cast<int>(cards_.size()) - 1))
            ->setFocus(Qt::TabFocusReason);
    }
}

TextLinkButton* KeptRecordingsSection::tryAgainButton(int row) const {
    if (row < 0 || row >= cards_.size()) return nullptr;
    return cards_[row]->findChild<TextLinkButton*>(QStringLiteral("keptTryAgain"));
}

TextLinkButton* KeptRecordingsSection::deleteButton(int row) const {
    if (row < 0 || row >= cards_.size()) return nullptr;
    return cards_[row]->findChild<TextLinkButton*>(QStringLiteral("keptDelete"));
}

}  // namespace pralo

#include "ui/meeting_tab/discard_question.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "meeting/meeting_file.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_factory.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

namespace {

constexpr int kCardWidth = 360;
constexpr int kCardSideRoom = 24;  // at least this much of the review shows beside it

// Assistive technologies hear it as an alert, as they would a message box.
void installQuestionAccessibility() {
    installAccessibleFactory<DiscardQuestion>([](DiscardQuestion* question) {
        return new QAccessibleWidget(question, QAccessible::AlertMessage);
    });
}

FlatButton* answerButton(const QString& text, QWidget* parent) {
    auto* button = new FlatButton(text, parent);
    button->setPadding(QMargins(12, 5, 12, 5));  // room for the focus ring
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

QString DiscardQuestion::question() {
    return QStringLiteral("This meeting is not saved. Discard it?");
}

QString DiscardQuestion::savedPartText(const std::optional<QDateTime>& savedAt) {
    if (!savedAt) return {};
    return QStringLiteral("The part saved at %1 stays in History; the rest is lost.")
        .arg(meetingTimeText(*savedAt));
}

QWidget* DiscardQuestion::hostOf(QWidget* from) {
    for (QWidget* w = from; w; w = w->parentWidget()) {
        if (qobject_cast<ReviewFrame*>(w)) return w;
    }
    return from ? from->window() : nullptr;
}

DiscardQuestion* DiscardQuestion::openOver(QWidget* from) {
    QWidget* host = hostOf(from);
    if (!host) return nullptr;
    for (auto* open : host->findChildren<DiscardQuestion*>(Qt::FindDirectChildrenOnly)) {
        if (!open->finished_) return open;
    }
    return nullptr;
}

DiscardQuestion* DiscardQuestion::ask(QWidget* from, MeetingModeController& controller) {
    if (DiscardQuestion* open = openOver(from)) {
        focusWithRing(open->keep_);
        return open;
    }
    QWidget* host = hostOf(from);
    if (!host) return nullptr;
    auto* question = new DiscardQuestion(host, controller);
    question->show();
    question->raise();
    // Opened with its default answer focused, and seen to be.
    focusWithRing(question->keep_);
    QAccessibleEvent alert(question, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return question;
}

DiscardQuestion::DiscardQuestion(QWidget* host, MeetingModeController& controller)
    : QWidget(host), host_(host), controller_(&controller) {
    installQuestionAccessibility();
    setObjectName(QStringLiteral("discardMeetingQuestion"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    focusBefore_ = QApplication::focusWidget();
    const QString savedPart = savedPartText(controller.savedPartTime());
    setAccessibleName(question());
    setAccessibleDescription(savedPart);

    auto* card = new HomeCard(10, this);
    card_ = card;
    card_->setObjectName(QStringLiteral("discardQuestionCard"));
    QVBoxLayout* column = card->contentLayout();
    question_ =
        MeetingLook::label(question(), FontWeight::DemiBold, 14, HomePalette::textPrimary(), card_);
    question_->setObjectName(QStringLiteral("discardQuestionText"));
    question_->setWordWrap(true);
    column->addWidget(question_);
    savedPart_ =
        MeetingLook::label(savedPart, FontWeight::Regular, 12, HomePalette::textSecondary(), card_);
    savedPart_->setObjectName(QStringLiteral("discardQuestionSavedPart"));
    savedPart_->setWordWrap(true);
    savedPart_->setVisible(!savedPart.isEmpty());
    column->addWidget(savedPart_);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Losing the meeting is the lesser, red choice; keeping it is the filled
    // default, as the review's own buttons are drawn.
    discard_ = answerButton(QStringLiteral("Discard"), card_);
    discard_->setObjectName(QStringLiteral("discardQuestionDiscard"));
    discard_->setFont(FontWeight::Medium, 12);
    discard_->setColor(withAlpha(MeetingLook::red(), 0.7));
    buttons->addWidget(discard_);
    keep_ = answerButton(QStringLiteral("Keep"), card_);
    keep_->setObjectName(QStringLiteral("discardQuestionKeep"));
    keep_->setFont(FontWeight::DemiBold, 12);
    keep_->setColor(HomePalette::accentText());
    keep_->setFill(HomePalette::accent(), 6);
    buttons->addWidget(keep_);
    column->addLayout(buttons);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kCardSideRoom, kCardSideRoom, kCardSideRoom, kCardSideRoom);
    outer->addStretch(1);
    auto* middle = new QHBoxLayout();
    middle->addStretch(1);
    middle->addWidget(card_);
    middle->addStretch(1);
    outer->addLayout(middle);
    outer->addStretch(1);

    connect(keep_, &QAbstractButton::clicked, this, &DiscardQuestion::keep);
    connect(discard_, &QAbstractButton::clicked, this, &DiscardQuestion::discard);
    // The review behind keeps no focus while the question is open.
    focusTrap_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (finished_ || !now || !host_ || !host_->isAncestorOf(now) || isAncestorOf(now)) return;
        focusWithRing(keep_);
    });
    for (auto signal :
         {&MeetingModeController::saveErrorChanged, &MeetingModeController::segmentsChanged,
          &MeetingModeController::isActiveChanged, &MeetingModeController::isStoppingChanged}) {
        connect(&controller, signal, this, &DiscardQuestion::followMeeting);
    }
    controller.holdAutoSend();
    host->installEventFilter(this);
    place();
}

DiscardQuestion::~DiscardQuestion() {
    // The buttons below hand their focus on as they go: nothing of this
    // object may answer that any more.
    disconnect(focusTrap_);
    if (!finished_ && controller_) controller_->releaseAutoSend();
}

void DiscardQuestion::keep() {
    finish(true);
}

void DiscardQuestion::discard() {
    QPointer<MeetingModeController> controller = controller_;
    finish(false);
    if (controller) controller->discardMeeting();
}

void DiscardQuestion::finish(bool restoreFocus) {
    if (finished_) return;
    finished_ = true;
    if (controller_) controller_->releaseAutoSend();
    if (host_) host_->removeEventFilter(this);
    hide();
    if (restoreFocus && focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    }
    deleteLater();
}

void DiscardQuestion::followMeeting() {
    if (!controller_) return;
    const bool stillUnsaved =
        reviewActions(*controller_).askBeforeClearing && !controller_->segments().isEmpty();
    if (!stillUnsaved) finish(true);
}

void DiscardQuestion::place() {
    if (!host_) return;
    setGeometry(host_->rect());
    card_->setFixedWidth(std::clamp(host_->width() - 2 * kCardSideRoom, 0, kCardWidth));
}

void DiscardQuestion::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withAlpha(HomePalette::textPrimary(), 0.22));
}

void DiscardQuestion::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            keep();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (discard_->hasFocus()) {
                discard();
            } else {
                keep();
            }
            return;
        default:
            // Nothing else reaches the review behind.
            event->accept();
    }
}

void DiscardQuestion::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void DiscardQuestion::wheelEvent(QWheelEvent* event) {
    event->accept();
}

bool DiscardQuestion::focusNextPrevChild(bool next) {
    // Tab and the arrow keys of its buttons end here: with two buttons,
    // forward and back both lead to the other one.
    FlatButton* other = keep_->hasFocus() ? discard_ : keep_;
    other->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool DiscardQuestion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace pralo

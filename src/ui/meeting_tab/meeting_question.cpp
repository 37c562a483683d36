/*
 * Lays a question card over a host widget and keeps input inside it until it is answered. The
 * constructor builds the card and centres it with stretches inside a kCardSideRoom margin. It also
 * filters the host's events so place() refits on each resize, and traps the focus so it returns to
 * the keep button whenever it moves elsewhere in the host. keep and lose both pass through finish,
 * which runs once: it calls closing, removes the filter, hides, optionally restores the earlier
 * focus and schedules deletion, and only then is the answer's signal emitted. Through ask,
 * DeleteMeetingQuestion reuses an unfinished question over a host instead of stacking a second
 * one.
 */
#include "ui/meeting_tab/meeting_question.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "surfaces/accessible_factory.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

namespace {

constexpr int kCardWidth = 360;
constexpr int kCardSideRoom = 24;  // at least this much of the view shows beside it

FlatButton* answerButton(const QString& text, QWidget* parent) {
    auto* button = new FlatButton(text, parent);
    button->setPadding(QMargins(12, 5, 12, 5));  // room for the focus ring
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

MeetingQuestion::MeetingQuestion(QWidget* host, const QString& question, const QString& detail,
                                 const QString& loseText, const QString& keepText)
    : QWidget(host), host_(host) {
    // Assistive technologies hear it as an alert, as they would a message box.
    installAccessibleFactory<MeetingQuestion>([](MeetingQuestion* view) {
        return new QAccessibleWidget(view, QAccessible::AlertMessage);
    });
    setObjectName(QStringLiteral("meetingQuestion"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    // Read before open() moves the focus to keep, so it is the widget that was focused before the
    // question appeared; keep() restores it.
    focusBefore_ = QApplication::focusWidget();
    setAccessibleName(question);
    setAccessibleDescription(detail);

    auto* card = new HomeCard(10, this);
    card_ = card;
    card_->setObjectName(QStringLiteral("meetingQuestionCard"));
    QVBoxLayout* column = card->contentLayout();
    question_ =
        MeetingLook::label(question, FontWeight::DemiBold, 14, HomePalette::textPrimary(), card_);
    question_->setObjectName(QStringLiteral("meetingQuestionText"));
    question_->setWordWrap(true);
    column->addWidget(question_);
    detail_ =
        MeetingLook::label(detail, FontWeight::Regular, 12, HomePalette::textSecondary(), card_);
    detail_->setObjectName(QStringLiteral("meetingQuestionDetail"));
    detail_->setWordWrap(true);
    // With no detail the label is hidden, so it leaves no blank line in the card.
    detail_->setVisible(!detail.isEmpty());
    column->addWidget(detail_);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Losing it is the lesser, red choice; keeping it is the filled default,
    // as the tab's own buttons are drawn.
    lose_ = answerButton(loseText, card_);
    lose_->setObjectName(QStringLiteral("meetingQuestionLose"));
    lose_->setFont(FontWeight::Medium, 12);
    lose_->setColor(withAlpha(MeetingLook::red(), 0.7));
    buttons->addWidget(lose_);
    keep_ = answerButton(keepText, card_);
    keep_->setObjectName(QStringLiteral("meetingQuestionKeep"));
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

    connect(keep_, &QAbstractButton::clicked, this, &MeetingQuestion::keep);
    connect(lose_, &QAbstractButton::clicked, this, &MeetingQuestion::lose);
    // The view behind keeps no focus while the question is open.
    focusTrap_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The trap returns early once the question is finished, when the focus leaves the
        // application, when the host is gone, when the focus lands outside the host, or when it
        // lands inside the question. Only a move to another widget of the host is pulled back.
        if (finished_ || !now || !host_ || !host_->isAncestorOf(now) || isAncestorOf(now)) return;
        focusWithRing(keep_);
    });
    host->installEventFilter(this);
    place();
}

MeetingQuestion::~MeetingQuestion() {
    // The buttons below hand their focus on as they go: nothing of this
    // object may answer that any more.
    disconnect(focusTrap_);
}

void MeetingQuestion::open() {
    show();
    raise();
    // Opened with its default answer focused, and seen to be.
    focusWithRing(keep_);
    // Sent after the question is shown and focused, so screen readers announce it as an alert.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void MeetingQuestion::keep() {
    if (finished_) return;
    // finish runs before the signal, so listeners already see isFinished true and the question
    // hidden. The finished_ guard turns a second click, or an Escape after a click, into nothing.
    finish(true);
    emit kept();
}

void MeetingQuestion::lose() {
    if (finished_) return;
    // The losing answer does not give the focus back to focusBefore_.
    finish(false);
    emit lost();
}

void MeetingQuestion::finish(bool restoreFocus) {
    if (finished_) return;
    finished_ = true;
    closing();
    if (host_) host_->removeEventFilter(this);
    hide();
    // The earlier widget gets the focus back only if it still exists, is visible and is enabled.
    if (restoreFocus && focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    }
    // deleteLater rather than delete, because finish is reached from this object's own button
    // signals and key events.
    deleteLater();
}

void MeetingQuestion::place() {
    if (!host_) return;
    setGeometry(host_->rect());
    // The card width is the host width minus both margins, clamped to 0 through 360. A host 300
    // wide gives 252, a host 500 wide gives 360, and one 40 wide gives 0.
    card_->setFixedWidth(std::clamp(host_->width() - 2 * kCardSideRoom, 0, kCardWidth));
}

void MeetingQuestion::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Dims the whole host area with the primary text colour at 22% alpha.
    painter.fillRect(rect(), withAlpha(HomePalette::textPrimary(), 0.22));
}

void MeetingQuestion::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            keep();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return and Enter choose lose only while lose has the focus; otherwise they choose
            // keep.
            if (lose_->hasFocus()) {
                lose();
            } else {
                keep();
            }
            return;
        default:
            // Nothing else reaches the view behind.
            event->accept();
    }
}

void MeetingQuestion::mousePressEvent(QMouseEvent* event) {
    // Clicks on the dimmed area are swallowed so they never reach the host.
    event->accept();
}

void MeetingQuestion::wheelEvent(QWheelEvent* event) {
    event->accept();
}

bool MeetingQuestion::focusNextPrevChild(bool next) {
    // Tab and the arrow keys of its buttons end here: with two buttons,
    // forward and back both lead to the other one.
    FlatButton* other = keep_->hasFocus() ? lose_ : keep_;
    other->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool MeetingQuestion::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the host still handles its own resize.
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

QString DeleteMeetingQuestion::question() {
    return QStringLiteral("Delete this meeting for good?");
}

QString DeleteMeetingQuestion::detail() {
    return QStringLiteral(
        "No trash can take it here, so it cannot be put back once it is "
        "deleted.");
}

DeleteMeetingQuestion::DeleteMeetingQuestion(QWidget* host)
    : MeetingQuestion(host, question(), detail(), QStringLiteral("Delete"),
                      QStringLiteral("Keep")) {
    installAccessibleFactory<DeleteMeetingQuestion>([](DeleteMeetingQuestion* view) {
        return new QAccessibleWidget(view, QAccessible::AlertMessage);
    });
    setObjectName(QStringLiteral("deleteMeetingQuestion"));
}

DeleteMeetingQuestion* DeleteMeetingQuestion::openOver(QWidget* host) {
    if (!host) return nullptr;
    // Only direct children of the host are searched, and finished questions still waiting for
    // deleteLater are skipped.
    for (auto* open : host->findChildren<DeleteMeetingQuestion*>(Qt::FindDirectChildrenOnly)) {
        if (!open->isFinished()) return open;
    }
    return nullptr;
}

DeleteMeetingQuestion* DeleteMeetingQuestion::ask(QWidget* host) {
    // An open question is reused with the ring back on its keep button; a null host gives null.
    if (DeleteMeetingQuestion* open = openOver(host)) {
        focusWithRing(open->keepButton());
        return open;
    }
    if (!host) return nullptr;
    auto* question = new DeleteMeetingQuestion(host);
    question->open();
    return question;
}

}  // namespace pralo

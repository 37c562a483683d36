#include "surfaces/consent_companion.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "core/session_keys.h"
#include "core/time_service.h"
#include "platform/transient_windows.h"
#include "surfaces/accessible_role.h"
#include "surfaces/portal_handle.h"
#include "surfaces/style.h"

namespace pralo {

namespace {

constexpr int kWidth = 520;
constexpr int kCardRadius = 14;
constexpr int kMargin = 18;
const QString kCardTitle = QStringLiteral("Tandril is asking your desktop");

// A desktop that answers at once (KDE asks nothing) never shows the card: it
// is drawn only once the question has stayed open this long.
constexpr std::chrono::milliseconds kQuestionGrace{300};
// Between the question and the card below it; how far apart their centres
// may be for the question to count as hanging from the window.
constexpr int kCardGap = 12;
// How long a question shown away from the card must stay put to be followed.
constexpr int kSettleMs = 400;

QColor cardColor() {
    // Opaque: nothing behind the card shows through its words.
    return rgba(0.12, 0.12, 0.16, 1.0);
}

// The card below the desktop's question. The question is asked over this
// window; where the desktop hangs it from the window's top (GNOME attaches a
// question to the window it belongs to, and moves it with that window), the
// window leaves it room above the card, as tall as the question turns out to
// be; where it shows elsewhere, the card goes just below it. It never takes
// the keyboard: the question has it.
class ConsentCompanionWindow : public QWidget {
public:
    explicit ConsentCompanionWindow(const QString& text)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("consentCompanion"));
        setWindowTitle(QStringLiteral("Tandril"));
        // To a screen reader a window named by what it is about; the card in
        // it is told once as it appears (below); no keyboard stop of its own.
        setAccessibleRole(this, QAccessible::Window);
        setAccessibleName(kCardTitle);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        // The room above the card is left clear for the question.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(kWidth);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        // The card: told once as it is drawn (revealed), wherever the
        // keyboard is, as one notification named by its title (which labels
        // it, so it is not said again), followed by its words.
        card_ = new QWidget(this);
        card_->setObjectName(QStringLiteral("consentCard"));
        markNotification(card_);
        card_->setAccessibleName(kCardTitle);
        auto* lines = new QVBoxLayout(card_);
        lines->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        lines->setSpacing(6);
        auto* title = new QLabel(kCardTitle, card_);
        title->setFont(styleFont(FontWeight::DemiBold, 14));
        title->setBuddy(card_);
        auto* body = new QLabel(text, card_);
        body->setObjectName(QStringLiteral("consentText"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setFont(styleFont(FontWeight::Regular, 13));
        for (QLabel* label : {title, body}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, rgba(1, 1, 1, label == title ? 1.0 : 0.85));
            label->setPalette(palette);
            lines->addWidget(label);
        }
        column_->addWidget(card_);
        cardHeight_ = column_->totalHeightForWidth(kWidth);
        setFixedHeight(cardHeight_);
        // Until the question has stayed open a moment the window is there
        // for the desktop to hang it from, and shows nothing.
        card_->hide();
        settle_.setSingleShot(true);
        settle_.setInterval(kSettleMs);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] { goBelow(elsewhere_); });
    }

    void reveal() {
        if (revealed_) return;
        revealed_ = true;
        card_->show();
        update();
    }

    // True the first time the question is seen.
    bool firstSight() { return !std::exchange(seen_, true); }

    // Kept for as long as the window shows.
    void keep(std::unique_ptr<TransientWindows::Watch> watch) { watch_ = std::move(watch); }

    // Where the question shows now (on the screen).
    void followQuestion(const QRect& question) {
        const QRect window = geometry();
        // It begins within this window, centred on it: it hangs from it.
        const bool hanging = question.top() >= window.top() && question.top() <= window.bottom() &&
                             std::abs(question.center().x() - window.center().x()) <= kCardGap;
        if (hanging) {
            settle_.stop();
            // The question moves with this window: the card goes below it.
            setRoom(question.bottom() + 1 - window.top() + kCardGap);
            return;
        }
        // Shown elsewhere: followed once it stays there. A window manager
        // that hangs the question from this window maps it where it falls
        // first and moves it over the window a moment later; following that
        // first place would take the card (and the question with it) away
        // from where it was put.
        elsewhere_ = question;
        settle_.start();
    }

    // The frame of the window it stands beside, which it keeps clear of.
    void keepClearOf(const QRect& frame) { clearOf_ = frame; }

    // The window it was put beside, moved aside to make room: it goes back
    // when the card goes, unless it was moved since.
    void rememberMoved(QWidget* near, QPoint from, QPoint to) {
        moved_ = near;
        movedFrom_ = from;
        movedTo_ = to;
    }

    ~ConsentCompanionWindow() override {
        if (moved_ && moved_->frameGeometry().topLeft() == movedTo_) moved_->move(movedFrom_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!revealed_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cardColor());
        painter.drawRoundedRect(QRectF(0, room_, width(), height() - room_), kCardRadius,
                                kCardRadius);
    }

private:
    void goBelow(const QRect& question) {
        setRoom(0);
        QScreen* screen = this->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        int x = question.center().x() - width() / 2;
        int y = question.bottom() + 1 + kCardGap;
        // No room below a question low on the screen (asked from the pill at
        // the bottom): just above it, not under it.
        if (y + height() > area.bottom() + 1 && question.top() - kCardGap - height() >= area.top())
            y = question.top() - kCardGap - height();
        y = std::clamp(y, area.top(), area.bottom() + 1 - height());
        // Still clear of the window it stands beside (a window manager puts
        // the question next to that window, and the card is the wider).
        if (QRect(x, y, width(), height()).intersects(clearOf_)) {
            x = x + width() / 2 >= clearOf_.center().x() ? clearOf_.right() + 1
                                                         : clearOf_.left() - width();
        }
        move(std::clamp(x, area.left(), area.right() + 1 - width()), y);
    }

    void setRoom(int room) {
        room = std::max(0, room);
        if (room == room_) return;
        room_ = room;
        // The top stays where it is: a question hanging from it stays too.
        column_->setContentsMargins(0, room_, 0, 0);
        setFixedHeight(room_ + cardHeight_);
        update();
    }

    std::unique_ptr<TransientWindows::Watch> watch_;
    QVBoxLayout* column_ = nullptr;
    QWidget* card_ = nullptr;
    int cardHeight_ = 0;
    int room_ = 0;
    bool revealed_ = false;
    bool seen_ = false;
    QTimer settle_;
    QRect elsewhere_;
    QRect clearOf_;
    QPointer<QWidget> moved_;
    QPoint movedFrom_;
    QPoint movedTo_;
};

QPointer<QWidget>& companion() {
    static QPointer<QWidget> shown;
    return shown;
}

}  // namespace

CompanionPlacement companionPlacement(const QRect& area, const std::optional<QRect>& beside,
                                      const std::optional<QRect>& over, const QSize& size) {
    CompanionPlacement placement;
    const auto onScreen = [&](QPoint top) {
        top.setX(std::clamp(top.x(), area.left(), area.right() + 1 - size.width()));
        top.setY(std::clamp(top.y(), area.top(), area.bottom() + 1 - size.height()));
        return top;
    };
    if (beside) {
        const QRect frame = *beside;
        const int need = size.width() + kBesideGap;
        const int right = area.right() - frame.right();
        const int left = frame.left() - area.left();
        if (right >= need) {
            placement.card = onScreen({frame.right() + 1 + kBesideGap, frame.top()});
            return placement;
        }
        if (left >= need) {
            placement.card = onScreen({frame.left() - need, frame.top()});
            return placement;
        }
        if (frame.width() + need <= area.width()) {
            // The window and the card side by side, in the middle.
            const int pairLeft = area.left() + (area.width() - frame.width() - need) / 2;
            placement.windowMovedTo = QPoint(pairLeft, frame.top());
            placement.card = onScreen({pairLeft + frame.width() + kBesideGap, frame.top()});
            return placement;
        }
    }
    const QRect middle = over ? *over : beside ? *beside : area;
    placement.card = onScreen({middle.center().x() - size.width() / 2, middle.top()});
    return placement;
}

namespace {

// A window of the program's own that the person works in (the onboarding, the
// home window): the card goes beside it, not over its controls. Another
// (the ready notice, the pill): over its middle.
bool takesCardBeside(QWidget* window) {
    return window->windowType() == Qt::Window && !window->windowTitle().isEmpty();
}

}  // namespace

QWidget* consentCompanion() {
    return companion();
}

void askPasteConsentBeside(QWidget* near) {
    const SessionKeys keys = currentSessionKeys();
    if (!keys.isWayland() || !keys.canAskConsent() || companion()) return;
    auto* window = new ConsentCompanionWindow(consentQuestionText(keys.desktop));
    companion() = window;
    QWidget* nearWindow = near ? near->window() : nullptr;
    QScreen* screen = nearWindow && nearWindow->screen() ? nearWindow->screen()
                                                         : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const bool beside = nearWindow && takesCardBeside(nearWindow);
    std::optional<QRect> frame;
    if (nearWindow) frame = nearWindow->frameGeometry();
    const CompanionPlacement placement = companionPlacement(
        area, beside ? frame : std::nullopt, beside ? std::nullopt : frame, window->size());
    if (placement.windowMovedTo) {
        window->rememberMoved(nearWindow, frame->topLeft(), *placement.windowMovedTo);
        nearWindow->move(*placement.windowMovedTo);
    }
    if (beside) {
        window->keepClearOf(
            QRect(placement.windowMovedTo.value_or(frame->topLeft()), frame->size()));
    }
    window->move(placement.card);
    // Shown without the keyboard: the desktop hangs its question from it.
    window->show();
    // It goes with the answer (or at once where the desktop asks nothing).
    NotificationCenter::shared().observe(
        QString::fromLatin1(Notifications::SessionKeysChanged), window, [window](const QVariant&) {
            if (currentSessionKeys().consent != SessionKeys::Consent::Asking) window->close();
        });
    askPasteConsent(portalHandle(window));
    if (currentSessionKeys().consent != SessionKeys::Consent::Asking) {
        window->close();
        return;
    }
    // The card follows the question as the window system places and moves it.
    if (TransientWindows* transients = TransientWindows::shared()) {
        window->keep(transients->watch(window->winId(), [window, transients](auto question) {
            if (!question) return;
            window->followQuestion(*question);
            // The question has the keyboard: it comes without it where the
            // user's window has it. Once: what the user does later stands.
            if (window->firstSight()) transients->focusChild(window->winId());
        }));
    }
    TimeService::shared().singleShot(kQuestionGrace, [window = QPointer(window)] {
        if (window && currentSessionKeys().consent == SessionKeys::Consent::Asking) {
            window->reveal();
        }
    });
}

}  // namespace pralo

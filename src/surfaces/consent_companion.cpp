#include "surfaces/consent_companion.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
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
#include "surfaces/portal_handle.h"
#include "surfaces/style.h"

namespace pralo {

namespace {

// Room at the top for the desktop's question: GNOME 43 hangs its 500 x 300
// "Remote desktop" dialog 43 pixels below the top of the window it belongs to
// (seen on a headless gnome-shell 43.9); the card begins a little below it.
constexpr int kQuestionRoom = 360;
constexpr int kWidth = 520;
constexpr int kCardRadius = 14;
constexpr int kMargin = 18;
constexpr std::chrono::milliseconds kAskAnyway{1000};
// A desktop that answers at once (KDE asks nothing) never shows the card: it
// is drawn only once the question has stayed open this long.
constexpr std::chrono::milliseconds kQuestionGrace{300};
// Where the question came: looked for every 100 ms for 5 s.
constexpr std::chrono::milliseconds kLookInterval{100};
constexpr int kLooks = 50;
constexpr int kCardGap = 12;

QColor cardColor() {
    return rgba(0.12, 0.12, 0.16, 0.96);
}

class ConsentCompanionWindow : public QWidget {
public:
    explicit ConsentCompanionWindow(const QString& text)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName(QStringLiteral("consentCompanion"));
        setWindowTitle(QStringLiteral("Tandril"));
        // The room above the card is left clear for the question.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(kWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kMargin, kQuestionRoom + kMargin, kMargin, kMargin);
        column->setSpacing(6);
        auto* title = new QLabel(QStringLiteral("Tandril is asking your desktop"), this);
        title->setFont(styleFont(FontWeight::DemiBold, 14));
        auto* body = new QLabel(text, this);
        body->setObjectName(QStringLiteral("consentText"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setFont(styleFont(FontWeight::Regular, 13));
        for (QLabel* label : {title, body}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, rgba(1, 1, 1, label == title ? 1.0 : 0.85));
            label->setPalette(palette);
            column->addWidget(label);
        }
        setFixedHeight(column->totalHeightForWidth(kWidth));
        // Until the question has stayed open a moment the window is there
        // for the desktop to hang it from, and shows nothing.
        title->hide();
        body->hide();
        labels_ = {title, body};
    }

    void reveal() {
        if (revealed_) return;
        revealed_ = true;
        for (QLabel* label : labels_) label->show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!revealed_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cardColor());
        painter.drawRoundedRect(QRectF(0, kQuestionRoom, width(), height() - kQuestionRoom),
                                kCardRadius, kCardRadius);
    }

private:
    std::array<QLabel*, 2> labels_{};
    bool revealed_ = false;
};

// Runs `then` once, when `window` is the active window, or after kAskAnyway.
class WhenActive : public QObject {
public:
    WhenActive(QWidget* window, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {
        window->installEventFilter(this);
        QTimer::singleShot(kAskAnyway, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) run();
        return QObject::eventFilter(watched, event);
    }

private:
    void run() {
        if (!then_) return;
        QTimer::singleShot(0, parent(), std::exchange(then_, nullptr));
        deleteLater();
    }
    std::function<void()> then_;
};

void whenActive(QWidget* window, std::function<void()> then) {
    if (window->isActiveWindow()) {
        then();
        return;
    }
    new WhenActive(window, std::move(then));
}

// The question may come apart from the window it was asked over (GNOME
// sometimes places it first-fit): once it shows, the card goes just below it
// (once; a question that hangs from the window moves with it).
void keepBeside(QWidget* window) {
    TransientWindows* transients = TransientWindows::shared();
    if (!transients) return;
    auto* timer = new QTimer(window);
    timer->setInterval(kLookInterval);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, transients, tries] {
        if (++*tries > kLooks) {
            timer->deleteLater();
            return;
        }
        const auto question = transients->childOf(window->winId());
        if (!question) return;
        timer->deleteLater();
        const QRect card(window->x(), window->y() + kQuestionRoom, window->width(),
                         window->height() - kQuestionRoom);
        const bool beside = card.top() >= question->bottom() &&
                            card.top() - question->bottom() <= 2 * kCardGap &&
                            std::abs(card.center().x() - question->center().x()) <= kCardGap;
        if (beside) return;
        QScreen* screen = window->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        const int x = std::clamp(question->center().x() - window->width() / 2, area.left(),
                                 area.right() + 1 - window->width());
        window->move(x, question->bottom() + kCardGap - kQuestionRoom);
    });
    timer->start();
}

QPointer<QWidget>& companion() {
    static QPointer<QWidget> shown;
    return shown;
}

// Over the middle of `near`'s window, wholly on its screen.
QPoint placeNear(QWidget* near, const QSize& size) {
    QScreen* screen = near && near->window()->screen() ? near->window()->screen()
                                                       : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QRect over = near ? near->window()->frameGeometry() : area;
    QPoint top(over.center().x() - size.width() / 2, over.top());
    top.setX(std::clamp(top.x(), area.left(), area.right() + 1 - size.width()));
    top.setY(std::clamp(top.y(), area.top(), area.bottom() + 1 - size.height()));
    return top;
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
    // GNOME centres the question on the window that asks only while that has
    // the focus (else it goes to the screen's edge): the companion takes it
    // after the window it comes from had it (a window that just opened would
    // take it back), and asks once it has it.
    const auto show = [window, near = QPointer<QWidget>(near)] {
        window->move(placeNear(near, window->size()));
        window->show();
        window->activateWindow();
        whenActive(window, [window] {
            // It goes with the answer (or at once where the desktop asks nothing).
            NotificationCenter::shared().observe(
                QString::fromLatin1(Notifications::SessionKeysChanged), window,
                [window](const QVariant&) {
                    if (currentSessionKeys().consent != SessionKeys::Consent::Asking) {
                        window->close();
                    }
                });
            askPasteConsent(portalHandle(window));
            if (currentSessionKeys().consent != SessionKeys::Consent::Asking) {
                window->close();
                return;
            }
            keepBeside(window);
            TimeService::shared().singleShot(kQuestionGrace, [window = QPointer(window)] {
                if (window && currentSessionKeys().consent == SessionKeys::Consent::Asking) {
                    window->reveal();
                }
            });
        });
    };
    QWidget* from = near ? near->window() : nullptr;
    if (from && from->isVisible() && !from->testAttribute(Qt::WA_ShowWithoutActivating) &&
        !from->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
        whenActive(from, show);
    } else {
        show();
    }
}

}  // namespace pralo

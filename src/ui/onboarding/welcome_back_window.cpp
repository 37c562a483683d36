#include "ui/onboarding/welcome_back_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <optional>

#include "surfaces/rounded_window.h"
#include "ui/onboarding/welcome_back_view.h"

namespace pralo {

namespace {

constexpr int kCornerRadius = 16;
constexpr int kFadeMs = 300;

// The window around the notice: it paints the notice's background with
// rounded corners and moves when its background is dragged.
class ReadyWindowFrame : public QWidget {
public:
    ReadyWindowFrame()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A window cut to its outline fills its whole rectangle: the cut rounds it.
        if (RoundedWindowShape::cutsWindowOf(this)) {
            painter.fillRect(rect(), OnboardingPalette::bg());
            return;
        }
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(rounded, OnboardingPalette::bg());
    }

    // Presses on the notice's background (not its button) arrive here.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        event->accept();
        // The window manager moves the window when it can; without one, we do.
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        dragOffset_ = event->globalPosition().toPoint() - pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragOffset_) return QWidget::mouseMoveEvent(event);
        move(event->globalPosition().toPoint() - *dragOffset_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        dragOffset_.reset();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::optional<QPoint> dragOffset_;
};

}  // namespace

WelcomeBackWindow::WelcomeBackWindow() = default;

WelcomeBackWindow::~WelcomeBackWindow() {
    delete window_.data();
}

QRect WelcomeBackWindow::placement(const QRect& screen) {
    const int w = WelcomeBackView::kWidth;
    const int h = WelcomeBackView::kHeight;
    return {screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2 - 100, w,
            h};
}

bool WelcomeBackWindow::show(const QString& hotkeyDisplay, std::function<void()> onDismiss) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;

    auto* window = new ReadyWindowFrame();
    window->setObjectName(QStringLiteral("readyWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new WelcomeBackView(hotkeyDisplay, std::move(onDismiss), window);
    // The frame paints the background, rounded.
    view_->setAutoFillBackground(false);
    layout->addWidget(view_);
    window->setGeometry(placement(screen->geometry()));
    new RoundedWindowShape(window, RoundedWindowShape::roundedRect(kCornerRadius));

    window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void WelcomeBackWindow::fadeOut(std::function<void()> done) {
    if (!window_) {
        if (done) done();
        return;
    }
    auto* animation = new QPropertyAnimation(window_, "windowOpacity", window_);
    animation->setDuration(kFadeMs);
    animation->setStartValue(window_->windowOpacity());
    animation->setEndValue(0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, window_, [done] {
        if (done) done();
    });
    fade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WelcomeBackWindow::showTrayMissing() {
    if (!window_ || !view_) return;
    // A notice that arrives while the window fades keeps it on screen.
    if (fade_) fade_->stop();
    window_->setWindowOpacity(1.0);
    view_->showTrayMissing();
}

void WelcomeBackWindow::close() {
    if (window_) window_->hide();
}

}  // namespace pralo

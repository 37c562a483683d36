#include "surfaces/save_problem_notice.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "core/log.h"
#include "core/notification_center.h"
#include "platform/desktop_notifications.h"
#include "surfaces/accessible_role.h"
#include "surfaces/painted_button.h"
#include "surfaces/style.h"
#include "surfaces/window_palette.h"

namespace pralo {

namespace {

const QString kTitle = QStringLiteral("Not Saved");
// The notification's title: the desktop names the program beside it.
const QString kNotSavedSummary = QStringLiteral("Not saved");

QColor warningColor(double alpha) {
    return rgba(0.86, 0.45, 0.12, alpha);
}

// "OK" on a faint capsule, in the accent colour.
class NoticeButton : public PaintedButton {
public:
    NoticeButton(const QString& title, QWidget* parent) : PaintedButton(parent) {
        setText(title);
        setFont(styleFont(FontWeight::DemiBold, 12));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 12};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const QColor fill = WindowPalette::bgCard();
        painter.setPen(QPen(warningColor(0.6), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        drawFocusRing(painter, r, r.height() / 2, fill);
        painter.setPen(WindowPalette::textPrimary());
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        painter.drawText(r, Qt::AlignCenter, text());
    }
};

// The notice inside a window: what was not saved, and OK, which lets it go.
class SaveProblemBanner : public QWidget {
public:
    explicit SaveProblemBanner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("saveProblemNotice"));
        // Read out as it shows, wherever the keyboard is.
        setAccessibleRole(this, QAccessible::AlertMessage);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(12);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        auto* title = new QLabel(kTitle, this);
        title->setFont(styleFont(FontWeight::DemiBold, 13));
        text_ = new QLabel(this);
        text_->setObjectName(QStringLiteral("saveProblemText"));
        text_->setFont(styleFont(FontWeight::Medium, 12));
        // What a peer or a path says is shown as it is.
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        for (QLabel* label : {title, text_}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, WindowPalette::textPrimary());
            label->setPalette(palette);
            column->addWidget(label);
        }
        row->addLayout(column, 1);
        auto* ok = new NoticeButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("saveProblemOk"));
        row->addWidget(ok, 0, Qt::AlignVCenter);
        connect(ok, &QAbstractButton::clicked, this, [this] {
            // Let go: a later notice comes anew.
            setObjectName(QString());
            hide();
            deleteLater();
        });
    }

    void add(const QString& message) {
        if (messages_.contains(message)) return;
        messages_ << message;
        text_->setText(messages_.join(u'\n'));
        setAccessibleName(kTitle + QStringLiteral(": ") + messages_.join(u' '));
        show();
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(warningColor(0.55), 1));
        painter.setBrush(warningColor(0.10));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    QLabel* text_ = nullptr;
    QStringList messages_;
};

// In the window's own place for notices; false where it has none.
bool tellInside(QWidget* window, const QString& message) {
    auto* area = window->findChild<QWidget*>(QString::fromLatin1(kNoticeArea));
    if (!area || !qobject_cast<QBoxLayout*>(area->layout())) return false;
    auto* banner = static_cast<SaveProblemBanner*>(
        area->findChild<QWidget*>(QStringLiteral("saveProblemNotice")));
    if (!banner) {
        banner = new SaveProblemBanner(area);
        static_cast<QBoxLayout*>(area->layout())->addWidget(banner);
        // The place takes no room once the notice has been let go.
        QObject::connect(banner, &QObject::destroyed, area, [area] { area->hide(); });
    }
    area->show();
    banner->add(message);
    return true;
}

// Over a window without such a place: a window of its own, which never
// takes the keyboard by itself and leaves the one below usable.
void tellBeside(QWidget* window, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, kTitle, message, QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("saveProblemNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->show();
}

// Told at an open window of ours, whichever suits it.
void tellAt(QWidget* window, const QString& message) {
    if (!tellInside(window, message)) tellBeside(window, message);
}

// With none of our windows open and no notification service to tell it: a
// window of its own, near the screen's top right, that shows without taking
// the keyboard. It is a window with a place for notices, so what comes
// while it is open joins it; its OK lets it go.
void tellAlone(const QString& message) {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("saveProblemWindow"));
    window->setWindowTitle(kTitle);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, WindowPalette::bg());
    window->setPalette(palette);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(12, 12, 12, 12);
    auto* area = new QWidget(window);
    area->setObjectName(QString::fromLatin1(kNoticeArea));
    area->setMinimumWidth(380);
    new QVBoxLayout(area);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area);
    tellInside(window, message);
    if (QWidget* banner = area->findChild<QWidget*>(QStringLiteral("saveProblemNotice"))) {
        QObject::connect(banner, &QObject::destroyed, window, [window] { window->close(); });
    }
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        window->move(room.right() + 1 - window->width() - 24, room.top() + 24);
    }
    window->show();
}

}  // namespace

QWidget* openTitledWindow() {
    if (QWidget* active = QApplication::activeWindow();
        active && active->isVisible() && !active->windowTitle().isEmpty())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window &&
            !widget->windowTitle().isEmpty())
            return widget;
    }
    return nullptr;
}

void tellSaveProblem(const QString& message) {
    if (QWidget* window = openTitledWindow()) {
        tellAt(window, message);
        return;
    }
    DesktopNotifications* desktop = DesktopNotifications::shared();
    if (!desktop) {
        tellAlone(message);
        return;
    }
    desktop->notify(kNotSavedSummary, message, [message](bool shown) {
        if (shown) {
            log(QStringLiteral("[Pralo] Told through the desktop's notifications: ") + message);
            return;
        }
        // No notification service: a window of ours after all (one that
        // opened meanwhile, else a notice of its own).
        log(
            QStringLiteral("[Pralo] No notification service answered: the notice shows in a "
                           "window of its own"));
        if (QWidget* window = openTitledWindow()) {
            tellAt(window, message);
        } else {
            tellAlone(message);
        }
    });
}

void reportSaveProblems() {
    NotificationCenter::shared().observe(
        QString::fromLatin1(Notifications::DataSaveFailed), qApp,
        [](const QVariant& message) { tellSaveProblem(message.toString()); });
}

void showUnusableDataFolder(const DataFolderRefusal& refusal) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tandril Cannot Start"), refusal.message);
    box.setObjectName(QStringLiteral("dataFolderProblem"));
    // Paths are shown as they are, whatever characters they hold.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(refusal.advice);
    QAbstractButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(quit));
    box.setEscapeButton(quit);
    box.exec();
}

}  // namespace pralo

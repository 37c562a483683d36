#include "surfaces/save_problem_notice.h"

#include <algorithm>
#include <vector>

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

// The notice inside a window: each problem named once (its summary), what
// was not saved and where its text is, and OK, which lets it go.
class SaveProblemBanner : public QWidget {
public:
    explicit SaveProblemBanner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("saveProblemNotice"));
        // Read out as it shows, wherever the keyboard is.
        setAccessibleRole(this, QAccessible::AlertMessage);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(12);
        column_ = new QVBoxLayout();
        column_->setSpacing(8);
        row->addLayout(column_, 1);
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

    // Shows `problem`, in place of what was told of its kind before.
    void add(const SaveProblem& problem) {
        auto shown = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& told) {
            return told.problem.kind == problem.kind;
        });
        if (shown == shown_.end()) {
            // Each problem its own pair of lines, apart from the next.
            auto* pair = new QVBoxLayout();
            pair->setSpacing(2);
            column_->addLayout(pair);
            Shown told;
            told.summary =
                label(pair, FontWeight::DemiBold, 13, QStringLiteral("saveProblemSummary"));
            told.body = label(pair, FontWeight::Medium, 12, QStringLiteral("saveProblemText"));
            told.body->setWordWrap(true);
            shown_.push_back(told);
            shown = std::prev(shown_.end());
        } else if (shown->problem.summary == problem.summary &&
                   shown->problem.body == problem.body) {
            return;
        }
        shown->problem = problem;
        shown->summary->setText(problem.summary);
        shown->body->setText(problem.body);
        QStringList said;
        for (const Shown& told : shown_) {
            said << told.problem.summary + QStringLiteral(": ") + told.problem.body;
        }
        setAccessibleName(said.join(u' '));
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
    struct Shown {
        SaveProblem problem;
        QLabel* summary = nullptr;
        QLabel* body = nullptr;
    };

    QLabel* label(QVBoxLayout* into, FontWeight weight, int size, const QString& name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        // Its name says every line: the lines label it, and a screen reader
        // does not read them again after it.
        label->setBuddy(this);
        label->setFont(styleFont(weight, size));
        // What a peer or a path says is shown as it is.
        label->setTextFormat(Qt::PlainText);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, WindowPalette::textPrimary());
        label->setPalette(palette);
        into->addWidget(label);
        return label;
    }

    QVBoxLayout* column_ = nullptr;
    std::vector<Shown> shown_;
};

// In the window's own place for notices; false where it has none.
bool tellInside(QWidget* window, const SaveProblem& problem) {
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
    banner->add(problem);
    return true;
}

// Over a window without such a place: a window of its own, which never
// takes the keyboard by itself and leaves the one below usable; one per
// problem, brought up to date when it is told again.
void tellBeside(QWidget* window, const SaveProblem& problem) {
    const char* kind = "saveProblemKind";
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || box->objectName() != QStringLiteral("saveProblemNotice") || !box->isVisible())
            continue;
        if (box->property(kind).toString() == problem.kind) {
            box->setWindowTitle(problem.summary);
            box->setText(problem.body);
            return;
        }
    }
    auto* box = new QMessageBox(QMessageBox::Warning, problem.summary, problem.body,
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("saveProblemNotice"));
    box->setProperty(kind, problem.kind);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->show();
}

// Told at an open window of ours, whichever suits it.
void tellAt(QWidget* window, const SaveProblem& problem) {
    if (!tellInside(window, problem)) tellBeside(window, problem);
}

// Where a notification stands: the screen's bottom right corner, clear of the
// desktop's panels, where a window's text rarely is.
QPoint noticeCorner(const QSize& size) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect room = screen->availableGeometry();
    constexpr int kMargin = 16;
    return {room.right() + 1 - size.width() - kMargin, room.bottom() + 1 - size.height() - kMargin};
}

// With none of our windows open and no notification service to tell it: a
// notice of its own in a corner of the screen, as a notification stands,
// that shows without taking the keyboard. It names the problem once (its
// title is the problem's summary, and it has no title bar to say it again).
// It is a window with a place for notices, so what comes while it is open
// joins it; its OK lets it go.
void tellAlone(const SaveProblem& problem) {
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("saveProblemWindow"));
    window->setWindowTitle(problem.summary);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, WindowPalette::bg());
    window->setPalette(palette);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(8, 8, 8, 8);
    auto* area = new QWidget(window);
    area->setObjectName(QString::fromLatin1(kNoticeArea));
    area->setFixedWidth(360);
    new QVBoxLayout(area);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area);
    tellInside(window, problem);
    if (QWidget* banner = area->findChild<QWidget*>(QStringLiteral("saveProblemNotice"))) {
        QObject::connect(banner, &QObject::destroyed, window, [window] { window->close(); });
    }
    window->adjustSize();
    window->move(noticeCorner(window->size()));
    window->show();
}

// A problem told to the notice of its own that already shows: joined there,
// the corner kept as the notice grows.
bool tellAloneAgain(const SaveProblem& problem) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QStringLiteral("saveProblemWindow") || !widget->isVisible())
            continue;
        if (!tellInside(widget, problem)) return false;
        widget->setWindowTitle(problem.summary);
        widget->adjustSize();
        widget->move(noticeCorner(widget->size()));
        return true;
    }
    return false;
}

}  // namespace

QWidget* openTitledWindow() {
    // A notice is not where the next one is told.
    const auto isNotice = [](QWidget* widget) {
        return widget->objectName() == QStringLiteral("saveProblemNotice") ||
               widget->objectName() == QStringLiteral("saveProblemWindow");
    };
    if (QWidget* active = QApplication::activeWindow();
        active && active->isVisible() && !active->windowTitle().isEmpty() && !isNotice(active))
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window &&
            !widget->windowTitle().isEmpty() && !isNotice(widget))
            return widget;
    }
    return nullptr;
}

namespace {

bool isWhereThePersonWorks(const QWidget* window) {
    // The window system's word: Qt follows the input focus it gives (on
    // Xwayland too, which takes it from our windows when a Wayland window
    // gets it), so nothing is asked of another program here.
    return window && window->isVisible() && window->isActiveWindow();
}

// Told at the open window of ours, which keeps it for when the person comes
// back to it; true when that is the window the person works in now.
bool tellAtOpenWindow(const SaveProblem& problem) {
    QWidget* window = openTitledWindow();
    if (!window) return false;
    // As the problem comes, whatever the notice does once it shows.
    const bool inUse = isWhereThePersonWorks(window);
    tellAt(window, problem);
    return inUse;
}

}  // namespace

void tellSaveProblem(const SaveProblem& problem) {
    if (tellAtOpenWindow(problem)) return;
    // Not seen where the person works: the desktop tells it too, or the
    // notice of its own that stands for a desktop that did not answer.
    if (tellAloneAgain(problem)) return;
    DesktopNotifications* desktop = DesktopNotifications::shared();
    if (!desktop) {
        tellAlone(problem);
        return;
    }
    desktop->notify(problem.kind, problem.summary, problem.body, [problem](bool shown) {
        if (shown) {
            log(QStringLiteral("[Pralo] Told through the desktop's notifications: ") +
                problem.summary + QStringLiteral(". ") + problem.body);
            return;
        }
        log(
            QStringLiteral("[Pralo] No notification service answered: the notice shows in a "
                           "window of its own"));
        // A window of ours the person works in now (opened or come back to
        // meanwhile) is enough; else a notice of its own as well.
        if (tellAtOpenWindow(problem)) return;
        if (!tellAloneAgain(problem)) tellAlone(problem);
    });
}

void reportSaveProblems() {
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::DataSaveFailed), qApp,
                                         [](const QVariant& problem) {
                                             if (problem.canConvert<SaveProblem>())
                                                 tellSaveProblem(problem.value<SaveProblem>());
                                         });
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

#include "ui/home/home_tray_menu.h"

#include <algorithm>

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "surfaces/accessible_role.h"
#include "surfaces/menu_model.h"
#include "ui/home/home_style.h"
#include "ui/home/settings_controls.h"

namespace pralo {

namespace {

const QString kCheck = QStringLiteral("Check for Updates...");
const QString kChecking = QStringLiteral("Checking\u2026");

}  // namespace

HomeTrayMenuBar::HomeTrayMenuBar(const HomeServices& services, std::function<void()> quit,
                                 QWidget* parent)
    : QWidget(parent), runCheck_(services.checkForUpdates) {
    setObjectName(QStringLiteral("trayMenuBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(HomeMetrics::kPageInset, 8, HomeMetrics::kPageInset, 12);
    row->setSpacing(8);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("trayMenuStatus"));
    status_->setText(versionLine(services.version ? services.version() : QString()));
    // The outcome of a check, in the version line's place: told as it comes,
    // wherever the keyboard is.
    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("updateCheckOutcome"));
    markNotification(outcome_);
    outcome_->hide();
    for (QLabel* line : {status_, outcome_}) {
        line->setTextFormat(Qt::PlainText);
        line->setFont(homeFont(TextRole::HistoryMeta));
        line->setWordWrap(true);
        // What a check found is worth reading.
        setLabelColor(line, HomePalette::textSecondary());
        row->addWidget(line, 1, Qt::AlignVCenter);
    }

    const QColor accent = HomePalette::accent();
    if (runCheck_) {
        check_ = new TextLinkButton(kCheck, FontWeight::DemiBold, 11, accent, this);
        check_->setObjectName(QStringLiteral("checkForUpdates"));
        // Its title changes while it checks; what is beside it stays put.
        const QFontMetrics metrics(check_->font());
        const int widest =
            std::max(metrics.horizontalAdvance(kCheck), metrics.horizontalAdvance(kChecking));
        check_->setMinimumWidth(check_->sizeHint().width() - metrics.horizontalAdvance(kCheck) +
                                widest);
        row->addWidget(check_, 0, Qt::AlignVCenter);
        connect(check_, &QAbstractButton::clicked, this, &HomeTrayMenuBar::checkForUpdates);
    } else {
        // Nothing to offer: a check could never succeed in this build.
        noChecks_ =
            makeHomeLabel(QString::fromLatin1(kNoUpdateChecks), TextRole::HistoryMeta, this);
        noChecks_->setObjectName(QStringLiteral("noUpdateChecks"));
        setLabelColor(noChecks_, HomePalette::textSecondary());
        row->addWidget(noChecks_, 0, Qt::AlignVCenter);
    }
    quit_ =
        new TextLinkButton(QStringLiteral("Quit Tandril"), FontWeight::DemiBold, 11, accent, this);
    quit_->setObjectName(QStringLiteral("quitTandril"));
    row->addWidget(quit_, 0, Qt::AlignVCenter);

    connect(quit_, &QAbstractButton::clicked, this, [quit = std::move(quit)] {
        if (quit) quit();
    });
}

void HomeTrayMenuBar::paintEvent(QPaintEvent*) {
    // A hairline sets it apart from the page above.
    QPainter painter(this);
    painter.setPen(HomePalette::cardBorder());
    painter.drawLine(HomeMetrics::kPageInset, 0, width() - HomeMetrics::kPageInset, 0);
}

QString HomeTrayMenuBar::statusText() const {
    return outcome_->isVisibleTo(this) ? outcome_->text() : status_->text();
}

void HomeTrayMenuBar::checkForUpdates() {
    if (!runCheck_ || checking_) return;
    checking_ = true;
    // The button stays as it is to the keyboard (enabled, with the focus if
    // it had it): only its title says that it checks.
    setCheckTitle(kChecking);
    QPointer<HomeTrayMenuBar> self(this);
    [](QPointer<HomeTrayMenuBar> self, std::function<QCoro::Task<QString>()> run) -> QCoro::Task<> {
        const QString outcome = co_await run();
        if (!self) co_return;
        self->checking_ = false;
        self->setCheckTitle(kCheck);
        QLabel* told = self->outcome_;
        const bool shown = told->isVisibleTo(self);
        told->setText(outcome);
        self->status_->hide();
        // A first outcome is told as it shows; a later one anew.
        told->show();
        if (shown) tellShown(told);
    }(self, runCheck_);
}

void HomeTrayMenuBar::setCheckTitle(const QString& title) {
    check_->setText(title);
    check_->setAccessibleName(title);
    check_->update();
}

}  // namespace pralo

#include "ui/home/home_tray_menu.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "surfaces/menu_model.h"
#include "ui/home/home_style.h"
#include "ui/home/settings_controls.h"

namespace pralo {

HomeTrayMenuBar::HomeTrayMenuBar(const HomeServices& services, std::function<void()> quit,
                                 QWidget* parent)
    : QWidget(parent), runCheck_(services.checkForUpdates) {
    setObjectName(QStringLiteral("trayMenuBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(HomeMetrics::kPageInset, 8, HomeMetrics::kPageInset, 12);
    row->setSpacing(8);
    status_ = makeHomeLabel(versionLine(services.version ? services.version() : QString()),
                            TextRole::HistoryMeta, this);
    status_->setObjectName(QStringLiteral("trayMenuStatus"));
    status_->setWordWrap(true);
    // What a check found is worth reading.
    setLabelColor(status_, HomePalette::textSecondary());
    // The outcome of a check is read out as it comes.
    status_->setAccessibleName(status_->text());
    row->addWidget(status_, 1, Qt::AlignVCenter);

    const QColor accent = HomePalette::accent();
    check_ = new TextLinkButton(QStringLiteral("Check for Updates..."), FontWeight::DemiBold, 11,
                                accent, this);
    check_->setObjectName(QStringLiteral("checkForUpdates"));
    row->addWidget(check_, 0, Qt::AlignVCenter);
    quit_ =
        new TextLinkButton(QStringLiteral("Quit Tandril"), FontWeight::DemiBold, 11, accent, this);
    quit_->setObjectName(QStringLiteral("quitTandril"));
    row->addWidget(quit_, 0, Qt::AlignVCenter);

    connect(check_, &QAbstractButton::clicked, this, &HomeTrayMenuBar::checkForUpdates);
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
    return status_->text();
}

void HomeTrayMenuBar::checkForUpdates() {
    if (!runCheck_ || checking_) return;
    checking_ = true;
    check_->setEnabled(false);
    status_->setText(QStringLiteral("Checking for updates..."));
    status_->setAccessibleName(status_->text());
    QPointer<HomeTrayMenuBar> self(this);
    [](QPointer<HomeTrayMenuBar> self, std::function<QCoro::Task<QString>()> run) -> QCoro::Task<> {
        const QString outcome = co_await run();
        if (!self) co_return;
        self->checking_ = false;
        self->check_->setEnabled(true);
        self->status_->setText(outcome);
        self->status_->setAccessibleName(outcome);
    }(self, runCheck_);
}

}  // namespace pralo

#include "surfaces/save_problem_notice.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "core/notification_center.h"

namespace pralo {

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

void reportSaveProblemsInOpenWindows() {
    NotificationCenter::shared().observe(
        QString::fromLatin1(Notifications::DataSaveFailed), qApp, [](const QVariant& message) {
            QWidget* window = openTitledWindow();
            if (!window) return;
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Not Saved"),
                                        message.toString(), QMessageBox::Ok, window);
            box->setObjectName(QStringLiteral("saveProblemNotice"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
}

void showUnusableDataFolder(const QString& path) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tandril Cannot Start"),
                    path + QStringLiteral(" is not a folder."));
    box.setObjectName(QStringLiteral("dataFolderProblem"));
    // The path is shown as it is, whatever characters it holds.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(
        QStringLiteral("Tandril keeps its settings and meetings in that folder. Move or remove "
                       "what is there now (Tandril has left it as it is), then start Tandril "
                       "again."));
    QAbstractButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(quit));
    box.setEscapeButton(quit);
    box.exec();
}

}  // namespace pralo

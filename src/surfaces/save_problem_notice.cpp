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
            // It comes by itself: where the user works in another program's
            // window, that window keeps the keyboard.
            box->setAttribute(Qt::WA_ShowWithoutActivating,
                              QApplication::activeWindow() == nullptr);
            box->open();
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

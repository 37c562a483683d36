#include "ui/meeting_tab/review_support.h"

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include "core/atomic_file.h"
#include "meeting/meeting_mode_controller.h"

namespace pralo {

QString plainFileName(QString name) {
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') ||
            c.category() == QChar::Other_Control) {
            c = QLatin1Char('_');
        }
    }
    if (name.count(QLatin1Char('.')) == name.size()) {
        return QString(std::max<qsizetype>(1, name.size()), QLatin1Char('_'));
    }
    return name;
}

QString suggestedExportName(const QString& subject, const QString& fallback) {
    QString base = subject.isEmpty() ? fallback : subject;
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    return plainFileName(base.toLower()) + QStringLiteral(".md");
}

QString writeExportedMarkdown(const QString& path, const QString& text) {
    if (writeFileAtomically(path, text.toUtf8(), 0644)) return {};
    return QStringLiteral("The file could not be written to %1.").arg(path);
}

void exportMarkdown(QWidget* parent, const QString& suggestedName, std::function<QString()> text) {
    // Free-standing, not a sheet of the window; it lives until answered.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Export Markdown"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Plain text (*.md *.txt)"));
    dialog->selectFile(suggestedName);
    dialog->setObjectName(QStringLiteral("exportMarkdownDialog"));
    QPointer<QWidget> owner(parent);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [owner, text = std::move(text)](const QString& path) {
                         if (path.isEmpty()) return;
                         const QString error = writeExportedMarkdown(path, text());
                         if (error.isEmpty()) return;
                         auto* box =
                             new QMessageBox(QMessageBox::Warning, QStringLiteral("Export Failed"),
                                             error, QMessageBox::Ok, owner);
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->open();
                     });
    dialog->open();
}

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString reviewStatusLine(const QString& prefix, const MeetingModeController& controller) {
    QString line =
        prefix + controller.formattedElapsedTime() + QStringLiteral(" \u2014 ") +
        QString::number(controller.segments().size()) + QStringLiteral(" segments \u2014 ") +
        QString::number(uniqueSpeakers(controller.segments()).size()) + QStringLiteral(" speakers");
    if (const int failed = controller.failedChunks(); failed > 0) {
        line += QStringLiteral(" \u2014 ") + QString::number(failed) +
                (failed == 1 ? QStringLiteral(" part could not be transcribed")
                             : QStringLiteral(" parts could not be transcribed"));
    }
    return line;
}

void followClearingRule(QAbstractButton* button, const MeetingModeController& controller) {
    auto follow = [button, &controller] {
        const bool allowed = controller.canClearMeeting();
        button->setEnabled(allowed);
        button->setToolTip(allowed ? QString()
                                   : QStringLiteral("Available once the meeting is saved"));
    };
    for (auto signal :
         {&MeetingModeController::isStoppingChanged, &MeetingModeController::saveErrorChanged,
          &MeetingModeController::isActiveChanged}) {
        QObject::connect(&controller, signal, button, follow);
    }
    follow();
}

FlatButton* makeEmailButton(const QString& title, MeetingTabState& state, QWidget* parent) {
    auto* button = new FlatButton(title, parent);
    button->setFont(FontWeight::Medium, 12);
    auto follow = [button, title, &state] {
        const ReviewEmailStatus status = state.reviewEmailStatus();
        const bool sending = status == ReviewEmailStatus::sending;
        const bool sent = status == ReviewEmailStatus::sent;
        button->setSpinning(sending);
        button->setSymbol(sending ? QString()
                          : sent  ? QStringLiteral("checkmark")
                                  : QStringLiteral("envelope"),
                          10);
        button->setText(sending ? QStringLiteral("Sending...")
                        : sent  ? QStringLiteral("Sent!")
                                : title);
        button->setColor(sent ? HomePalette::success() : HomePalette::accent());
        button->setEnabled(!sending);
        button->updateGeometry();
    };
    follow();
    QObject::connect(&state, &MeetingTabState::reviewEmailStatusChanged, button, follow);
    return button;
}

}  // namespace pralo

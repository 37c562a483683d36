// The Export dialog: offered in the user's documents folder (the home folder
// where there is none), never in the folder the program was started from,
// and drawn in the windows' colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/run_task.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "surfaces/window_palette.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo::test {
namespace {

// Scans the top-level widgets on each waitUntil poll and keeps a visible QFileDialog.
// exportMarkdown returns with its dialog still open, so the test has to wait for the dialog to
// appear. Returns null if none turns up before waitUntil gives up.
QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
        }
        return found != nullptr;
    });
    return found;
}

TEST(ExportDialog, OpensInTheDocumentsFolderInTheWindowsColours) {
    TempHome home;
    const QString documents = home.file(QStringLiteral("Documents"));
    const struct {
        const char* name;
        bool documentsExist;
        QString folder;
    } cases[] = {
        {"no documents folder", false, home.path()},
        {"a documents folder", true, documents},
    };
    // Started from somewhere else altogether.
    const QString started = QDir::currentPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one TempHome, and Documents is made only in the second pass, so the
        // no-folder case has to run first.
        if (c.documentsExist) {
            ASSERT_TRUE(QDir().mkpath(documents));
        }
        // Qt must name the temporary Documents as the documents location even while it is missing;
        // otherwise the test would look at the real user's folders.
        ASSERT_EQ(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                      .absoluteFilePath(),
                  QFileInfo(documents).absoluteFilePath());
        EXPECT_EQ(exportFolder(), c.folder);

        // An empty body is enough, because the dialog is rejected and nothing is written.
        exportMarkdown(nullptr, QStringLiteral("weekly_sync.md"), [] { return QString(); });
        QFileDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        // Canonical paths are compared so that a symbolic link in the temporary path does not make
        // one folder look like two.
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(c.folder).canonicalFilePath());
        EXPECT_NE(dialog->directory().absolutePath(), started);
        const QString offered = dialog->selectedFiles().value(0);
        EXPECT_EQ(QFileInfo(offered).fileName(), "weekly_sync.md");
        EXPECT_EQ(QFileInfo(QFileInfo(offered).absolutePath()).canonicalFilePath(),
                  QFileInfo(c.folder).canonicalFilePath());
        EXPECT_EQ(dialog->palette().color(QPalette::Window), WindowPalette::bg());
        EXPECT_EQ(dialog->palette().color(QPalette::Highlight), WindowPalette::accent());
        if (c.documentsExist) saveScreenshot(dialog, "meeting_tab", "export_dialog");
        // Rejecting the dialog and draining events closes it, so the next pass cannot find it
        // still visible.
        dialog->reject();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace pralo::test

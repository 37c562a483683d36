#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"

class QLabel;

class QPlainTextEdit;

namespace pralo {

// Glossary files larger than this are refused.
inline constexpr qint64 kGlossaryFileLimit = 5 * 1024 * 1024;

// The terms of a glossary file's text, chosen by the file name's extension
// (any letter case): "json" an object whose "terms" array holds strings only,
// "csv" the first field of each line, anything else one term per line. Each
// term then goes through the dictionary's own split rule, so it is stored as
// the editor would store it. Empty for text of the wrong shape.
QStringList glossaryTerms(const QString& text, const QString& extension);
// Reads and parses a glossary file; no value when it is not a regular file
// (a FIFO, a device, a folder), is larger than the limit, cannot be read or is
// not valid UTF-8. Never waits for a writer. Safe on any thread.
std::optional<QStringList> readGlossaryFile(const QString& path);
// The terms whose lower-cased form is not in `existing`, in order, repeats kept.
QStringList filterNewTerms(const QStringList& terms, const QSet<QString>& existingLowerCased);
// "Added N new terms (M duplicates skipped)."
QString glossaryImportMessage(qsizetype added, qsizetype skipped);
// The number of terms a dictionary text holds, by the rule it is saved with.
qsizetype vocabularyTermCount(const QString& text);

// The user's own terms and, once any exist, the terms learned automatically.
class PersonalDictionaryCard : public SettingsCard {
    Q_OBJECT
public:
    explicit PersonalDictionaryCard(HomeViewModel& vm, QWidget* parent = nullptr);

    QPlainTextEdit* customEditor() const { return custom_; }
    QPlainTextEdit* learnedEditor() const { return learned_; }
    QWidget* learnedBlock() const { return learnedBlock_; }
    QLabel* learnedCount() const { return count_; }

private:
    void showLearned();

    HomeViewModel& vm_;
    QPlainTextEdit* custom_;
    QWidget* learnedBlock_;
    QLabel* count_;
    QPlainTextEdit* learned_;
};

// Imports a list of terms from a file into the personal dictionary (lawyers).
class LegalGlossaryCard : public SettingsCard {
    Q_OBJECT
public:
    LegalGlossaryCard(const SettingsServices& services, QWidget* parent = nullptr);

    QAbstractButton* importButton() const { return import_; }
    // The result alert of the latest import, while it is open.
    QMessageBox* alert() const { return alert_; }
    // Chooses a file, reads it off the main thread, adds its new terms to the
    // dictionary and reports the counts.
    QCoro::Task<> importGlossary();

signals:
    void importFinished();

private:
    SettingsServices services_;
    QAbstractButton* import_;
    QPointer<QMessageBox> alert_;
    bool importing_ = false;
};

}  // namespace pralo

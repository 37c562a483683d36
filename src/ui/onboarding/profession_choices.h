#pragma once

#include <QList>
#include <QString>

namespace pralo {

// The choices the profession step offers and the examples of the modes
// screen. The codes are those the settings keep and the rewrite reads
// (rewrite/profession_tables.h); the icons, titles and texts are the
// onboarding's own.

struct ProfessionChoice {
    QString id;
    QString icon;
    QString title;
    QString subtitle;
};

struct ChoiceOption {
    QString id;
    QString icon;
    QString title;
};

// The ten professions of the grid, in grid order (two columns, row by row).
const QList<ProfessionChoice>& professionChoices();
// The lawyer's practice areas.
const QList<ChoiceOption>& practiceAreaOptions();
// The first follow-up question of a profession: its title and its options.
// Empty for a code outside the grid.
QString firstQuestionTitle(const QString& profession);
QList<ChoiceOption> firstQuestionOptions(const QString& profession);
// The sixteen dictation types, and those a profession offers, in its order.
const QList<ChoiceOption>& allDictationTypes();
QList<ChoiceOption> dictationTypeOptions(const QString& profession);

// One sentence as dictated and as it comes out in work and in personal mode.
// A code without its own row (the empty one and "other" included) gets the
// last, general row.
struct ModeExample {
    QString spoken;
    QString professional;
    QString personal;
};
ModeExample modeExample(const QString& profession);

}  // namespace pralo

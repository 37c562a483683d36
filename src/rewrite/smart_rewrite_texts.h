#pragma once

#include <QString>
#include <QStringList>

namespace pralo::rewrite_texts {

// Phrases that mark an answer as a refusal, lower-case.
const QStringList& refusalPhrases();
// The memory-recall system prompt.
const QString& recallPrompt();
// White space and line ends removed at both ends, whole clusters at a time.
QString trimmedAnswer(const QString& text);

}  // namespace pralo::rewrite_texts

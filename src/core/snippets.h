#pragma once

#include <optional>

#include <QString>

namespace pralo {

// ~/.pralo/snippets.json (maintained by the user; never written here).
QString snippetsFilePath();

// The text of the first snippet the utterance names ("sig", "insert sig",
// "type sig."), read fresh from the snippets file on every call. No value when
// nothing matches or the file is missing or malformed.
std::optional<QString> matchSnippet(const QString& text);

}  // namespace pralo

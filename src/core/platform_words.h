#pragma once

#include <QString>

namespace pralo {

// Our fixed texts were first written for another platform and some of them
// name its hardware or features. This one table says what those words are on
// Linux; it is applied to our own fixed texts (labels, prompts), never to what
// a user typed or a peer sent. Whole words only: "Mac" changes, "Machine" and
// "macOS" do not.
QString forThisPlatform(QString text);

// The name of a key as this platform's keyboards label it: the same table,
// with its rows for the modifier keys' own names ("Command" is "Super",
// "option" is "alt"). For key names and key caps only, never for prose.
QString keyNameForThisPlatform(QString name);

}  // namespace pralo

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/voice_shortcut.h"

namespace pralo {

// What the system knows about one profession: the texts that steer the
// speech hint and the rewrite, the spoken shortcuts, and what the onboarding
// shows. A plain value; every lookup hands out its own copy.
struct ProfessionProfile {
    using VoiceShortcut = pralo::VoiceShortcut;
    struct Feature {
        QString name;
        QString desc;
        bool operator==(const Feature&) const = default;
    };
    struct Tip {
        QString title;
        QString desc;
        bool operator==(const Tip&) const = default;
    };

    QString context;  // speech-to-text context hint, "This is a ..."
    QString style;    // rewrite instructions, "The user is a ..." / "The user works in ..."
    QList<VoiceShortcut> shortcuts;
    QString example;  // a sentence typical of the profession
    QList<Feature> features;
    QList<Tip> tips;
    QStringList vocabulary;  // starter vocabulary

    bool operator==(const ProfessionProfile&) const = default;
};

// The profile of one of the ten professions that have their own; any other key
// ("other", the empty key, wrong case) gives the generic profile.
ProfessionProfile professionProfile(const QString& key);

// Display names. Codes compare by exact, case-sensitive equality. All are pure
// and safe from any thread.
//  - professionDisplayName, roleDisplayName: an unknown code is returned unchanged.
//  - specialtyDisplayName: an unknown code has "_" turned into " " and each word
//    capitalised.
//  - practiceAreaDisplayName: the specialty table, except that "family" is "Family".
//  - dictationTypeDisplayName: an unknown code has "_" turned into " ", case kept.
QString professionDisplayName(const QString& code);
QString roleDisplayName(const QString& code);
QString specialtyDisplayName(const QString& code);
QString practiceAreaDisplayName(const QString& code);
QString dictationTypeDisplayName(const QString& code);

// One row of a display-name table. `profession` is the profession that offers
// the code (empty where the table is not grouped by profession).
struct CodeDisplayName {
    QString code;
    QString displayName;
    QString profession;
    bool operator==(const CodeDisplayName&) const = default;
};

// The eleven profession codes a user can choose, "other" last.
const QStringList& professionCodes();
// The tables behind the display-name functions, in their fixed order.
const QList<CodeDisplayName>& professionNameTable();  // no grouping
const QList<CodeDisplayName>& roleNameTable();        // grouped: lawyer, executive, support
const QList<CodeDisplayName>& specialtyNameTable();   // specialties and the lawyer's practice areas
const QList<CodeDisplayName>& dictationTypeNameTable();  // no grouping

}  // namespace pralo

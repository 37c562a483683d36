#pragma once

// What the crash writer saves as generation `g` of each data file, shared by
// the writer and the test that checks what a kill left on disk.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "speech/voice_profile.h"

namespace pralo::test::crash {

// Large enough that a save takes a while, so kills land inside writes.
inline QStringList vocabulary(int g) {
    QStringList words;
    for (int i = 0; i < 1500; ++i) {
        words << QStringLiteral("gen%1-term%2").arg(g).arg(i);
    }
    return words;
}

inline QString dictation(int g) {
    return QStringLiteral("dictation number %1 with a few more words to count").arg(g);
}

inline QString snippetText(int g) {
    return QStringLiteral("Signature of generation %1").arg(g);
}

inline QByteArray snippets(int g) {
    QJsonArray list{QJsonObject{{QStringLiteral("trigger"), QStringLiteral("sig")},
                                {QStringLiteral("text"), snippetText(g)}}};
    for (int i = 0; i < 400; ++i) {
        list.append(QJsonObject{
            {QStringLiteral("trigger"), QStringLiteral("address %1").arg(i)},
            {QStringLiteral("text"), QStringLiteral("Street %1, gen %2").arg(i).arg(g)}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

inline VoiceProfileData profile(int g) {
    VoiceProfileData p;
    p.gender = QStringLiteral("female");
    p.genderConfidence = 0.8;
    p.pitchMedian = g;
    p.pitchP10 = 150;
    p.pitchP90 = 260;
    p.energyMedian = 0.05f;
    p.energyP25 = 0.02f;
    p.energyP75 = 0.09f;
    p.centroidMedian = 1800;
    p.centroidStd = 300;
    p.accent = QStringLiteral("neutral");
    p.mfccMean = std::vector<double>(VoiceProfileData::kMfccCount, g / 7.0);
    return p;
}

// The text the meeting writer's speech service gives chunk i.
inline QString meetingSegment(int i) {
    return QStringLiteral("Segment %1 of the meeting, in plain words.").arg(i);
}

}  // namespace pralo::test::crash

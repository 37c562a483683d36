#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace pralo {

// Every user setting, kept in ~/.pralo/config.json. There is one instance
// (`shared()`); components read fields when they need a value, change them in
// place and call `save()`, which writes the whole file. `save()` belongs on the
// main thread: work on other threads hands its change there first.
class Config {
public:
    static Config& shared();

    QString hotkey = QStringLiteral("ctrl_l");
    QString whisperModel = QStringLiteral("base");
    QString language = QStringLiteral("auto");
    bool playSounds = true;
    QString soundScheme = QStringLiteral("gentle");
    int sampleRate = 16000;
    bool showOverlay = true;
    bool continuousMode = false;
    bool voiceCommands = true;
    bool silenceNotification = true;
    bool voiceIsolation = false;
    bool smartRewrite = true;
    bool autoCapitalize = true;
    bool showAppInPill = true;
    bool offlineMode = false;
    QString outputMode = QStringLiteral("transcribe");
    QStringList customVocabulary;
    QStringList professionVocabulary;
    QString smartRewriteModel = QStringLiteral("groq");
    QString sttEngine = QStringLiteral("stt80");
    QString smartRewriteStyle = QStringLiteral("full");
    QString deviceId;
    QString profession;
    QString dictationMode = QStringLiteral("work");
    QStringList lawyerPracticeAreas;
    QString professionRole;
    QStringList professionSpecialties;
    QStringList dictationTypes;
    QStringList meetingEmailRecipients;
    QString micMode = QStringLiteral("studio");

    // Writes all thirty settings, and the keys of the file this version does
    // not know, to the settings file, atomically. A failed write is logged and
    // announced; the settings stay as they are in memory and the next save
    // writes them.
    void save();
    // Saves once more when the last save could not write the file (the quit).
    void saveIfUnsaved();
    bool hasUnsavedChanges() const { return unsaved_; }
    // Reads the settings file into this object (defaults for anything missing
    // or mistyped). Called once by shared(); tests call it on their own objects.
    void load();

    Config() = default;

private:
    // The file held values of the wrong type: the first save keeps a copy of
    // it beside it before writing defaults in their place.
    bool keepCopyBeforeSave_ = false;
    // The last save could not write the file.
    bool unsaved_ = false;
    // What the settings file held when it was read. Every save writes the
    // thirty settings over it, so keys this version does not know keep their
    // values (a newer version's settings outlive a run of an older one).
    QJsonObject read_;
};

}  // namespace pralo

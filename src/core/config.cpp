#include "core/config.h"

#include <cmath>
#include <limits>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/write_failure.h"

namespace pralo {

namespace {

// Far above anything the application writes itself (the personal dictionary
// can grow through glossary imports of up to 5 MB), far below a size that
// would hurt to read. A larger file is treated like an unparsable one.
constexpr qint64 kMaxConfigBytes = 32 * 1024 * 1024;

// Trigger-key names of earlier versions that no longer exist.
bool isRetiredHotkey(const QString& key) {
    return key == QLatin1String("option_l") || key == QLatin1String("f6");
}

// Each reader reports whether the key held a value it had to drop: such a
// value is absent from the next save, so the file is copied aside first.
// `null` counts as absent.
bool isPresent(const QJsonValue& v) {
    return !v.isUndefined() && !v.isNull();
}

bool readString(const QJsonObject& o, QLatin1StringView key, QString& field) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return isPresent(v);
    field = v.toString();
    return false;
}

// JSON booleans, and the numbers 0 and 1 that older writers used for them.
bool readBool(const QJsonObject& o, QLatin1StringView key, bool& field) {
    const QJsonValue v = o.value(key);
    if (v.isBool()) {
        field = v.toBool();
        return false;
    }
    if (v.isDouble() && (v.toDouble() == 0.0 || v.toDouble() == 1.0)) {
        field = v.toDouble() == 1.0;
        return false;
    }
    return isPresent(v);
}

// An integral number that fits, or a boolean as 1/0. Fractions, out-of-range
// numbers and strings keep the current value.
bool readInt(const QJsonObject& o, QLatin1StringView key, int& field) {
    const QJsonValue v = o.value(key);
    if (v.isBool()) {
        field = v.toBool() ? 1 : 0;
        return false;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max()) {
            field = static_cast<int>(d);
            return false;
        }
    }
    return isPresent(v);
}

// Only an array of strings counts; a single element of another kind rejects it.
bool readList(const QJsonObject& o, QLatin1StringView key, QStringList& field) {
    const QJsonValue v = o.value(key);
    if (!v.isArray()) return isPresent(v);
    const QJsonArray array = v.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) return true;
        list.append(element.toString());
    }
    field = list;
    return false;
}

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QString newDeviceId() {
    // QUuid::createUuid draws from the system's random source (version 4).
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

Config& Config::shared() {
    // A function-local static is initialised exactly once, even when several
    // threads arrive at the same time; the others wait for it.
    static Config* const instance = [] {
        auto* config = new Config();
        config->load();
        return config;
    }();
    return *instance;
}

void Config::load() {
    Paths::ensureDataDir();
    const QString path = Paths::configFile();

    std::optional<QJsonObject> object;
    if (const auto bytes =
            readFileLimited(path, kMaxConfigBytes, DataFileReader::Owner::ThisUser)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) object = doc.object();
    }

    if (!object) {
        // No usable file. What is there (unparsable, not an object, unreadable
        // or too big) is kept beside it; if it cannot be moved, it is left in
        // place rather than overwritten, and only later changes are written.
        bool mayWrite = true;
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            const QString moved = moveAside(path);
            mayWrite = !moved.isEmpty();
            if (mayWrite) {
                log(QStringLiteral("[Pralo] ERROR: config.json could not be read; moved it to ") +
                    moved);
            } else {
                log(QStringLiteral(
                    "[Pralo] ERROR: config.json cannot be read or moved; using defaults"));
            }
        }
        deviceId = newDeviceId();
        if (mayWrite) save();
        return;
    }

    const QJsonObject& o = *object;
    bool dropped = false;
    dropped |= readString(o, QLatin1StringView("hotkey"), hotkey);
    dropped |= readString(o, QLatin1StringView("whisper_model"), whisperModel);
    dropped |= readString(o, QLatin1StringView("language"), language);
    dropped |= readBool(o, QLatin1StringView("play_sounds"), playSounds);
    dropped |= readString(o, QLatin1StringView("sound_scheme"), soundScheme);
    dropped |= readInt(o, QLatin1StringView("sample_rate"), sampleRate);
    dropped |= readBool(o, QLatin1StringView("show_overlay"), showOverlay);
    dropped |= readBool(o, QLatin1StringView("continuous_mode"), continuousMode);
    dropped |= readBool(o, QLatin1StringView("voice_commands"), voiceCommands);
    dropped |= readBool(o, QLatin1StringView("silence_notification"), silenceNotification);
    dropped |= readBool(o, QLatin1StringView("voice_isolation"), voiceIsolation);
    dropped |= readBool(o, QLatin1StringView("smart_rewrite"), smartRewrite);
    dropped |= readBool(o, QLatin1StringView("auto_capitalize"), autoCapitalize);
    dropped |= readBool(o, QLatin1StringView("show_app_in_pill"), showAppInPill);
    dropped |= readBool(o, QLatin1StringView("offline_mode"), offlineMode);
    dropped |= readString(o, QLatin1StringView("output_mode"), outputMode);
    dropped |= readList(o, QLatin1StringView("custom_vocabulary"), customVocabulary);
    dropped |= readList(o, QLatin1StringView("profession_vocabulary"), professionVocabulary);
    dropped |= readString(o, QLatin1StringView("smart_rewrite_model"), smartRewriteModel);
    dropped |= readString(o, QLatin1StringView("stt_engine"), sttEngine);
    dropped |= readString(o, QLatin1StringView("smart_rewrite_style"), smartRewriteStyle);
    dropped |= readString(o, QLatin1StringView("device_id"), deviceId);
    dropped |= readString(o, QLatin1StringView("profession"), profession);
    dropped |= readString(o, QLatin1StringView("dictation_mode"), dictationMode);
    dropped |= readList(o, QLatin1StringView("lawyer_practice_areas"), lawyerPracticeAreas);
    dropped |= readString(o, QLatin1StringView("profession_role"), professionRole);
    dropped |= readList(o, QLatin1StringView("profession_specialties"), professionSpecialties);
    dropped |= readList(o, QLatin1StringView("dictation_types"), dictationTypes);
    dropped |= readList(o, QLatin1StringView("meeting_email_recipients"), meetingEmailRecipients);
    dropped |= readString(o, QLatin1StringView("mic_mode"), micMode);

    // The file keeps what could not be read until a save would replace it.
    keepCopyBeforeSave_ = dropped;
    // Settings of other versions are written back as they came.
    read_ = o;

    bool needsSave = false;
    if (isRetiredHotkey(hotkey)) {
        hotkey = QStringLiteral("ctrl_l");
        needsSave = true;
    }
    if (deviceId.isEmpty()) {
        deviceId = newDeviceId();
        needsSave = true;
    }
    if (needsSave) save();
}

// Called on the main thread only (work elsewhere hands its change there), so
// writers never race; the atomic replace keeps readers of the file safe.
void Config::save() {
    Paths::ensureDataDir();
    if (keepCopyBeforeSave_) {
        const QString path = Paths::configFile();
        const QString copy = copyAside(path);
        if (copy.isEmpty() && QFileInfo::exists(path)) {
            // Writing now would lose those values for good; the next save tries again.
            log(QStringLiteral(
                "[Pralo] ERROR: could not keep a copy of config.json; settings not saved"));
            unsaved_ = true;
            return;
        }
        keepCopyBeforeSave_ = false;
        if (!copy.isEmpty()) {
            log(QStringLiteral(
                    "[Pralo] Settings: kept a copy of config.json with unreadable values as ") +
                copy);
        }
    }

    // Over what the file held, so that keys this version does not know stay.
    QJsonObject o = read_;
    o.insert(QLatin1StringView("hotkey"), hotkey);
    o.insert(QLatin1StringView("whisper_model"), whisperModel);
    o.insert(QLatin1StringView("language"), language);
    o.insert(QLatin1StringView("play_sounds"), playSounds);
    o.insert(QLatin1StringView("sound_scheme"), soundScheme);
    o.insert(QLatin1StringView("sample_rate"), sampleRate);
    o.insert(QLatin1StringView("show_overlay"), showOverlay);
    o.insert(QLatin1StringView("continuous_mode"), continuousMode);
    o.insert(QLatin1StringView("voice_commands"), voiceCommands);
    o.insert(QLatin1StringView("silence_notification"), silenceNotification);
    o.insert(QLatin1StringView("voice_isolation"), voiceIsolation);
    o.insert(QLatin1StringView("smart_rewrite"), smartRewrite);
    o.insert(QLatin1StringView("auto_capitalize"), autoCapitalize);
    o.insert(QLatin1StringView("show_app_in_pill"), showAppInPill);
    o.insert(QLatin1StringView("offline_mode"), offlineMode);
    o.insert(QLatin1StringView("output_mode"), outputMode);
    o.insert(QLatin1StringView("custom_vocabulary"), toArray(customVocabulary));
    o.insert(QLatin1StringView("profession_vocabulary"), toArray(professionVocabulary));
    o.insert(QLatin1StringView("smart_rewrite_model"), smartRewriteModel);
    o.insert(QLatin1StringView("stt_engine"), sttEngine);
    o.insert(QLatin1StringView("smart_rewrite_style"), smartRewriteStyle);
    o.insert(QLatin1StringView("device_id"), deviceId);
    o.insert(QLatin1StringView("profession"), profession);
    o.insert(QLatin1StringView("dictation_mode"), dictationMode);
    o.insert(QLatin1StringView("lawyer_practice_areas"), toArray(lawyerPracticeAreas));
    o.insert(QLatin1StringView("profession_role"), professionRole);
    o.insert(QLatin1StringView("profession_specialties"), toArray(professionSpecialties));
    o.insert(QLatin1StringView("dictation_types"), toArray(dictationTypes));
    o.insert(QLatin1StringView("meeting_email_recipients"), toArray(meetingEmailRecipients));
    o.insert(QLatin1StringView("mic_mode"), micMode);

    // A failed write leaves the previous file whole; the next save (or the
    // quit) tries again.
    QString error;
    int errorNumber = 0;
    const bool written =
        writeFileAtomically(Paths::configFile(), QJsonDocument(o).toJson(QJsonDocument::Indented),
                            0600, &error, &errorNumber);
    if (!written) {
        log(QStringLiteral("[Pralo] ERROR: Settings could not be saved to ") + Paths::configFile() +
            QStringLiteral(": ") + error);
        if (!unsaved_) {
            NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                              QVariant::fromValue(SaveProblemText::settings(
                                                  {errorNumber, error, Paths::dataDir()})));
        }
    } else if (unsaved_) {
        log(QStringLiteral("[Pralo] Settings saved to ") + Paths::configFile());
    }
    unsaved_ = !written;
    // The values changed in memory either way; windows showing them follow.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::ConfigSaved));
}

void Config::saveIfUnsaved() {
    if (unsaved_) save();
}

}  // namespace pralo

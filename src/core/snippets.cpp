#include "core/snippets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "core/atomic_file.h"
#include "core/paths.h"

namespace pralo {

namespace {

// The file is read on every dictation; a size limit keeps a stray huge file
// from costing more than a bounded read.
constexpr qint64 kMaxSnippetsBytes = 64ll * 1024 * 1024;

bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString& text, bool (*strip)(QChar)) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && strip(text.at(start))) ++start;
    while (end > start && strip(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// The snippets in file order, or none at all when the file does not have the
// expected shape: an array of objects whose every member is a string.
QJsonArray loadSnippets() {
    const std::optional<QByteArray> bytes =
        readFileLimited(snippetsFilePath(), kMaxSnippetsBytes, DataFileReader::Owner::ThisUser);
    if (!bytes) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    const QJsonArray snippets = doc.array();
    for (const QJsonValue& snippet : snippets) {
        if (!snippet.isObject()) return {};
        const QJsonObject object = snippet.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString()) return {};
        }
    }
    return snippets;
}

}  // namespace

QString snippetsFilePath() {
    return Paths::snippetsFile();
}

std::optional<QString> matchSnippet(const QString& text) {
    const QString key =
        trimmed(trimmed(text.toLower(), isBlank), [](QChar c) { return c == QLatin1Char('.'); });
    const QJsonArray snippets = loadSnippets();
    for (const QJsonValue& value : snippets) {
        const QJsonObject snippet = value.toObject();
        const QJsonValue trigger = snippet.value(QStringLiteral("trigger"));
        const QJsonValue body = snippet.value(QStringLiteral("text"));
        if (trigger.isUndefined() || body.isUndefined()) continue;
        const QString t = trigger.toString();
        if (key == t || key == QStringLiteral("insert ") + t ||
            key == QStringLiteral("type ") + t) {
            return body.toString();
        }
    }
    return std::nullopt;
}

}  // namespace pralo

// The statistics file: every reader of ~/.pralo/stats.json (summaries,
// history, the recall text, the sync's pending entries) and a dictation
// recorded on top of it. A readable file is written back unchanged by the
// store's own JSON writer; an unreadable one is kept aside, never overwritten.
#include <QDir>
#include <QJsonDocument>

#include "core/paths.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    fuzz::clearDataDir();
    const QString path = statsFilePath();
    fuzz::writeFile(path, input);

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(input, &error);
    const bool usable = error.error == QJsonParseError::NoError && doc.isObject();

    const QJsonObject loaded = loadStats();
    if (usable) {
        fuzz::check(loaded == doc.object(), "a readable statistics file read differently");
        const QByteArray bytes = stats_detail::toCompactJson(loaded, input.size());
        const QJsonDocument again = QJsonDocument::fromJson(bytes, &error);
        fuzz::check(error.error == QJsonParseError::NoError, "written statistics are not JSON");
        fuzz::check(again.object() == loaded, "written statistics read back differently");
    }

    todayStats().timeSavedToday();
    allTimeStats().timeSavedAllTime();
    for (const HistoryEntry& entry : historyEntries()) entry.relativeTime();
    memoryContext(QStringLiteral("what did I say last week"), 30);
    unsyncedEntries();

    recordDictation(QStringLiteral("one more dictation"), 2.5);
    const QJsonDocument after = QJsonDocument::fromJson(fuzz::readFile(path), &error);
    fuzz::check(error.error == QJsonParseError::NoError && after.isObject(),
                "the statistics file is not JSON after a dictation");
    if (!usable) {
        const QStringList aside =
            QDir(Paths::dataDir()).entryList({QStringLiteral("stats.json.bad-*")}, QDir::Files);
        fuzz::check(aside.size() == 1, "an unreadable statistics file was not kept aside");
        fuzz::check(fuzz::readFile(Paths::dataDir() + QLatin1Char('/') + aside.first()) == input,
                    "the kept statistics file differs from the original");
    }
    return 0;
}

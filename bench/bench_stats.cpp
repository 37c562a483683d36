// One dictation's bookkeeping as the application does it: the record is
// written, then the menu reads today's and the all-time figures.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include "core/stats_store.h"
#include "core/stats_sync.h"

namespace {

// Points HOME at a temporary folder for as long as the benchmark runs.
struct Home {
    QTemporaryDir dir;
    Home() { qputenv("HOME", QFile::encodeName(dir.path())); }
};

const QString kText = QStringLiteral(
    "Please send the quarterly numbers to the finance team before Friday and copy Maria "
    "on the thread so she can review the projections for the next planning meeting.");

// A file with `records` history entries spread over a year of days.
QJsonObject makeStats(int records) {
    QJsonArray history;
    QJsonObject daily;
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < records; ++i) {
        const QDateTime ts = start.addSecs(i * 3000);
        history.append(
            QJsonObject{{"entry_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                        {"ts", ts.toString(Qt::ISODate)},
                        {"words", 29},
                        {"wpm", 145.0},
                        {"duration", 12.0},
                        {"text_preview", kText.left(80)},
                        {"full_text", kText},
                        {"synced", i % 2 == 0}});
        daily.insert(ts.date().toString(Qt::ISODate),
                     QJsonObject{{"words", 290}, {"sessions", 10}, {"duration", 120.0}});
    }
    return QJsonObject{{"total_words", 29ll * records},
                       {"total_sessions", records},
                       {"total_duration_secs", 12.0 * records},
                       {"daily", daily},
                       {"history", history}};
}

void BM_RecordDictationThenMenuFigures(benchmark::State& state) {
    Home home;
    const QJsonObject base = makeStats(static_cast<int>(state.range(0)));
    pralo::saveStats(base);
    for (auto _ : state) {
        pralo::recordDictation(kText, 12.0);
        benchmark::DoNotOptimize(pralo::todayStats());
        benchmark::DoNotOptimize(pralo::allTimeStats());
        state.PauseTiming();
        pralo::saveStats(base);  // keep the history at its size
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RecordDictationThenMenuFigures)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The menu's figures alone, as it rebuilds without a new dictation.
void BM_MenuFigures(benchmark::State& state) {
    Home home;
    pralo::saveStats(makeStats(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pralo::todayStats());
        benchmark::DoNotOptimize(pralo::allTimeStats());
    }
}
BENCHMARK(BM_MenuFigures)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The first read after the file changed on disk (start-up, a hand edit):
// the whole file is parsed.
void BM_FirstReadAfterOutsideChange(benchmark::State& state) {
    Home home;
    pralo::saveStats(makeStats(static_cast<int>(state.range(0))));
    const QString path = pralo::statsFilePath();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::rename(path, path + ".tmp");  // a new inode, as an editor's save gives
        QFile::copy(path + ".tmp", path);
        QFile::remove(path + ".tmp");
        state.ResumeTiming();
        benchmark::DoNotOptimize(pralo::allTimeStats());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FirstReadAfterOutsideChange)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// What the statistics sync does once per dictation: pick the unsent records
// and mark them.
void BM_SyncBookkeeping(benchmark::State& state) {
    Home home;
    const QJsonObject base = makeStats(static_cast<int>(state.range(0)));
    pralo::saveStats(base);
    for (auto _ : state) {
        const QList<QJsonObject> pending = pralo::unsyncedEntries();
        QSet<QString> ids;
        for (const QJsonObject& record : pending) ids.insert(record.value("entry_id").toString());
        pralo::markSynced(ids);
        state.PauseTiming();
        pralo::saveStats(base);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SyncBookkeeping)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

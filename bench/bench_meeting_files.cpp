// The saved meetings over a folder of 1000 meeting files of one hour each
// (360 transcript lines of about 25 words, three named speakers, notes, the
// user's notes and bookmarks; about 100 kB per file), as the meeting tab's
// list uses them. Figures:
//   - BM_LoadPastMeetings: the whole reload (listing, reading and parsing on
//     worker threads, handing the list to the controller), wall time, with
//     the main thread sleeping in its event loop as in the application;
//     main_turn_max_ms is the main thread's longest busy stretch meanwhile
//     (from waking until it blocks again) in wall time (preemption by other
//     programs included), main_turn_cpu_max_ms the same in the main thread's
//     own CPU time, and load_cpu_ms the CPU time of all threads per reload;
//     first_ms is the first reload of the run (into memory the process has
//     never touched, as at start-up) and slowest_ms the slowest;
//   - BM_ReadOneMeeting: one file's bytes read into a saved meeting, one thread;
//   - BM_ScanFolder: the worker side alone (listing, reading and parsing on
//     the pool, sorting), with its CPU time over all threads;
//   - BM_SearchQuery: filteredPastMeetings for one typed query, per query
//     (a rare word, a common word, a word nowhere, mixed case with blanks);
//   - BM_SearchSnippets: the snippets of the first 20 rows of a result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include <sys/resource.h>
#include <time.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include "core/atomic_file.h"
#include "meeting/meeting_file.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"

namespace {

using namespace pralo;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

constexpr int kMeetings = 1000;
constexpr int kSegmentsPerHour = 360;
constexpr int kWordsPerSegment = 25;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_meeting_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

const QStringList& vocabulary() {
    static const QStringList words = [] {
        QStringList list;
        const char* base[] = {"we",      "should",   "ship",     "release", "budget",  "quarter",
                              "review",  "customer", "roadmap",  "design",  "feature", "testing",
                              "deploy",  "meeting",  "update",   "team",    "plan",    "risk",
                              "vendor",  "contract", "hiring",   "metrics", "launch",  "sprint",
                              "backlog", "estimate", "priority", "follow",  "next",    "week"};
        for (const char* w : base) list << QString::fromLatin1(w);
        for (int i = 0; i < 400; ++i) list << u"term%1"_s.arg(i);
        return list;
    }();
    return words;
}

// One meeting of an hour; meeting n mentions "rarebird<n>" once.
MeetingRecord hourLongMeeting(int n, std::mt19937& random) {
    std::uniform_int_distribution<qsizetype> pick(0, vocabulary().size() - 1);
    MeetingRecord m;
    m.subject = u"Weekly sync %1"_s.arg(n);
    m.date = QDateTime(QDate(2024, 1, 1), QTime(9, 0)).addSecs(qint64(n) * 86400);
    m.elapsedTime = 3600;
    m.meetingTemplate = MeetingTemplate::standup;
    m.speakerNames = {{0, u"Ana"_s}, {2, u"Bo"_s}};
    m.userNotes = u"check budget\nask about vendor %1"_s.arg(n);
    m.bookmarks = {3, 50, 200};
    EnhancedMeetingNotes notes;
    notes.title = u"Sync review %1"_s.arg(n);
    notes.summary = u"The team reviewed the release plan and the budget."_s;
    notes.actionItems = {u"Update the budget sheet"_s, u"Mail the vendor"_s};
    notes.keyDecisions = {u"Ship on Friday"_s};
    m.enhancedNotes = notes;
    for (int i = 0; i < kSegmentsPerHour; ++i) {
        QStringList words;
        for (int w = 0; w < kWordsPerSegment; ++w) words << vocabulary()[pick(random)];
        if (i == 100) words << u"rarebird%1"_s.arg(n);
        TranscriptSegment s;
        s.index = i;
        s.timestamp = i * 10.0;
        s.speaker = Speaker::numbered(i % 3);
        s.text = words.join(u' ') + u'.';
        m.segments << s;
    }
    return m;
}

// The folder of 1000 meetings, written once per run.
const QString& folder() {
    static QTemporaryDir dir;
    static const QString path = [] {
        std::mt19937 random(42);
        for (int n = 0; n < kMeetings; ++n) {
            const MeetingRecord m = hourLongMeeting(n, random);
            writeFileAtomically(dir.path() + u'/' + meetingFileName(m.date),
                                meetingFileContent(m).toUtf8());
        }
        return dir.path();
    }();
    return path;
}

// A controller listing the folder, loaded once.
MeetingModeController& loadedController() {
    static MeetingFolder archive(folder());
    static MeetingModeController* controller = [] {
        auto* c = new MeetingModeController;
        c->setArchive(&archive);
        while (c->pastMeetings().size() < kMeetings) QCoreApplication::processEvents();
        return c;
    }();
    return *controller;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_LoadPastMeetings(benchmark::State& state) {
    app();
    MeetingFolder archive(folder());
    MeetingModeController controller;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    double longest = 0;
    double longestCpu = 0;
    double cpu = 0;
    double first = -1;
    double slowest = 0;
    int loaded = 0;
    // The main thread's busy stretches: from waking up until it blocks again.
    Clock::time_point busySince = Clock::now();
    double busyCpuSince = threadCpuMs();
    auto busyEnds = [&] {
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(Clock::now() - busySince).count());
        longestCpu = std::max(longestCpu, threadCpuMs() - busyCpuSince);
    };
    auto busyStarts = [&] {
        busySince = Clock::now();
        busyCpuSince = threadCpuMs();
    };
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, busyStarts);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, busyEnds);
    for (auto _ : state) {
        QEventLoop loop;
        const auto connection = QObject::connect(
            &controller, &MeetingModeController::pastMeetingsChanged, &loop, &QEventLoop::quit);
        const double cpuStart = processCpuMs();
        // The call that starts the reload is the first busy stretch; the loop
        // then sleeps until the workers hand the list over.
        busyStarts();
        const Clock::time_point started = Clock::now();
        controller.setArchive(&archive);
        loop.exec();
        busyEnds();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (first < 0) first = wall;
        slowest = std::max(slowest, wall);
        cpu += processCpuMs() - cpuStart;
        QObject::disconnect(connection);
        loaded = int(controller.pastMeetings().size());
    }
    QObject::disconnect(dispatcher, nullptr, nullptr, nullptr);
    state.counters["meetings"] = loaded;
    state.counters["first_ms"] = first;
    state.counters["slowest_ms"] = slowest;
    state.counters["main_turn_max_ms"] = longest;
    state.counters["main_turn_cpu_max_ms"] = longestCpu;
    state.counters["load_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadPastMeetings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One file read into a saved meeting on one thread: what every worker does
// per file.
void BM_ReadOneMeeting(benchmark::State& state) {
    std::mt19937 random(7);
    const MeetingRecord m = hourLongMeeting(7, random);
    const QByteArray bytes = meetingFileContent(m).toUtf8();
    const QString name = meetingFileName(m.date);
    for (auto _ : state) benchmark::DoNotOptimize(readPastMeeting(name, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ReadOneMeeting)->Unit(benchmark::kMicrosecond);

// The scan alone (listing, reading, parsing on the pool, sorting), called
// directly; the list it returns is freed inside the measured loop.
void BM_ScanFolder(benchmark::State& state) {
    app();
    const QString path = folder();
    const double cpuStart = processCpuMs();
    for (auto _ : state) benchmark::DoNotOptimize(MeetingFolder::scan(path));
    state.counters["cpu_ms"] =
        benchmark::Counter(processCpuMs() - cpuStart, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

const char* const kQueries[] = {"rarebird512", "budget", "nowhere-at-all", "  Vendor 7 "};

void BM_SearchQuery(benchmark::State& state) {
    app();
    MeetingModeController& controller = loadedController();
    const QString query = QString::fromLatin1(kQueries[state.range(0)]);
    qsizetype found = 0;
    for (auto _ : state) {
        controller.setSearchQuery(query);
        found = controller.filteredPastMeetings().size();
        controller.setSearchQuery(QString());
    }
    state.SetLabel(query.toStdString());
    state.counters["matches"] = double(found);
}
BENCHMARK(BM_SearchQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchSnippets(benchmark::State& state) {
    app();
    MeetingModeController& controller = loadedController();
    controller.setSearchQuery(u"vendor"_s);
    const QList<PastMeeting> rows = controller.filteredPastMeetings().mid(0, 20);
    for (auto _ : state) {
        for (const PastMeeting& row : rows) benchmark::DoNotOptimize(controller.searchSnippet(row));
    }
    controller.setSearchQuery(QString());
}
BENCHMARK(BM_SearchSnippets)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The home window's costs a person can feel:
//   - first open: from the tray's request to the first painted frame, in a fresh
//     process (fonts, icon theme and the statistics file read for the first
//     time), each run its own child process;
//   - opening again after the window was closed (a new window is built);
//   - the History tab with 10 000 entries: reading them from the statistics
//     file into the list model, building the model from entries already read,
//     laying out and painting the tab, scrolling one page (layout and paint of
//     the rows that come into view), and one frame of a row's expansion;
//   - the Settings tab selected in a window that is open: from the click to
//     its first painted frame, the first time in a fresh process and again;
//   - the processor time the open Settings tab takes while nothing happens,
//     with a developer's 29 learned terms in their box, over 5 s after it
//     had 1 s to settle, in a fresh process (as a percentage of one core; it
//     should stay near 0).
// Runs on the display of $DISPLAY (xcb) when there is one, else offscreen.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "core/config.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "rewrite/profession_tables.h"
#include "ui/home/history_model.h"
#include "ui/home/history_tab.h"
#include "ui/home/history_view.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_view.h"
#include "ui/home/home_window_controller.h"

using namespace pralo;

namespace {

QString g_self;

// A home of its own with a statistics file of `entries` dictations.
void prepareHome(const QString& folder, int entries) {
    qputenv("HOME", QFile::encodeName(folder));
    QDir().mkpath(folder + QStringLiteral("/.pralo"));
    static const QString words[] = {"meeting",  "launch", "invoice", "design",   "review",
                                    "Thursday", "notes",  "team",    "schedule", "customer"};
    QJsonArray history;
    QDateTime ts = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < entries; ++i) {
        QString text;
        const int length = 4 + (i * 7919) % 60;  // 4 to 63 words
        for (int w = 0; w < length; ++w) text += words[(i + w * 3) % 10] + QLatin1Char(' ');
        text = text.trimmed() + QLatin1Char('.');
        ts = ts.addSecs(240);
        history.append(QJsonObject{{"entry_id", QString::number(i)},
                                   {"ts", ts.toString(Qt::ISODate)},
                                   {"words", length},
                                   {"wpm", 130.0},
                                   {"duration", length / 2.2},
                                   {"text_preview", text.left(80)},
                                   {"full_text", text},
                                   {"synced", true}});
    }
    QFile file(folder + QStringLiteral("/.pralo/stats.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{"total_words", entries * 30},
                                         {"total_sessions", entries},
                                         {"total_duration_secs", entries * 14.0},
                                         {"daily", QJsonObject()},
                                         {"history", history}})
                   .toJson());
}

HomeServices offlineServices() {
    HomeServices services;
    services.syncStats = []() -> QCoro::Task<> { co_return; };  // no backend here
    services.localEngineAvailable = [] { return true; };
    return services;
}

// Spins the event loop until `root` or something in it has been painted, and
// the turn that painted it has ended.
void waitForPaint(QWidget* root) {
    if (!root) return;
    bool painted = false;
    struct Watch : QObject {
        bool* painted;
        QWidget* root;
        bool eventFilter(QObject* target, QEvent* event) override {
            // A page may lie wholly under its children, which then paint alone.
            if (event->type() == QEvent::Paint && target->isWidgetType() &&
                (target == root || root->isAncestorOf(static_cast<QWidget*>(target)))) {
                *painted = true;
            }
            return false;
        }
    } watch;
    watch.painted = &painted;
    watch.root = root;
    qApp->installEventFilter(&watch);
    while (!painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&watch);
}

// Shows the window and returns the milliseconds until its first frame is painted.
double openAndPaint(HomeWindowController& controller) {
    QElapsedTimer clock;
    clock.start();
    controller.show(std::nullopt);
    waitForPaint(controller.view());
    return clock.nsecsElapsed() / 1e6;
}

// The child process of FirstOpen: one cold first open, its milliseconds on stdout.
int firstOpenChild() {
    Config::shared();  // the application has its settings before any window
    HomeWindowController controller(offlineServices());
    const double ms = openAndPaint(controller);
    printf("%.3f\n", ms);
    return 0;
}

void FirstOpen(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 200);
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, {QStringLiteral("--first-open-child")});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not open the window");
            return;
        }
        state.SetIterationTime(child.readAllStandardOutput().trimmed().toDouble() / 1000);
    }
}

void OpenAgain(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 200);
    HomeWindowController controller(offlineServices());
    openAndPaint(controller);
    for (auto _ : state) {
        controller.closeWindow();
        state.SetIterationTime(openAndPaint(controller) / 1000);
    }
}

void HistoryModelFromFile(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 10000);
    for (auto _ : state) {
        // A changed file is read again, as after a new dictation.
        QFile file(Paths::statsFile());
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
        HistoryListModel model;
        model.setEntries(historyEntries());
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void HistoryModelFromStore(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 10000);
    historyEntries();  // the file parsed once, as the dashboard or the tray did
    for (auto _ : state) {
        HistoryListModel model;
        model.setEntries(historyEntries());
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void HistoryModelFromEntries(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 10000);
    const QList<HistoryEntry> entries = historyEntries();
    for (auto _ : state) {
        HistoryListModel model;
        model.setEntries(entries);
        benchmark::DoNotOptimize(model.rowCount());
    }
}

struct ShownHistory {
    QTemporaryDir home;
    std::unique_ptr<QWidget> frame;
    HistoryTab* tab = nullptr;

    ShownHistory() {
        prepareHome(home.path(), 10000);
        frame = std::make_unique<QWidget>();
        frame->resize(520, 489);
        tab = new HistoryTab(frame.get());
        tab->resize(520, 489);
    }
    void showAndPaint() {
        frame->show();
        QCoreApplication::processEvents();
        tab->list()->viewport()->repaint();
    }
};

// The tab coming on screen: its entries read (the statistics file parsed
// when `state.range(0)` is 1, else already held by the store, as after the
// dashboard or the tray read it), laid out and painted.
void HistoryTabFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ShownHistory shown;
        if (state.range(0) == 0) historyEntries();
        state.ResumeTiming();
        shown.showAndPaint();
        benchmark::DoNotOptimize(shown.tab->model()->rowCount());
    }
}

void HistoryScrollOnePage(benchmark::State& state) {
    ShownHistory shown;
    shown.showAndPaint();
    QScrollBar* bar = shown.tab->list()->verticalScrollBar();
    for (auto _ : state) {
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        shown.tab->list()->viewport()->repaint();
    }
    state.counters["rows"] = shown.tab->model()->rowCount();
}

void HistoryExpansionFrame(benchmark::State& state) {
    ShownHistory shown;
    shown.showAndPaint();
    HistoryListView* list = shown.tab->list();
    for (auto _ : state) {
        // A click on a row's text: its new height measured, placed among all
        // 10 000 and the view painted (each animation frame costs less).
        list->toggleExpanded(0);
        list->viewport()->repaint();
    }
}

// Selects the Settings tab of the open window and returns the milliseconds
// until the tab's first frame is painted.
double selectSettingsAndPaint(HomeWindowController& controller) {
    QWidget* view = controller.view();
    QElapsedTimer clock;
    clock.start();
    TabNavigation::shared().setSelectedTab(HomeTab::Settings);
    waitForPaint(view->findChild<QWidget*>(QStringLiteral("pageSettings")));
    return clock.nsecsElapsed() / 1e6;
}

// The child process of SettingsTabFirstOpen: the window open on the
// dashboard, then the Settings tab selected for the first time in the process.
int settingsFirstChild() {
    Config::shared();
    HomeWindowController controller(offlineServices());
    TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
    openAndPaint(controller);
    const double ms = selectSettingsAndPaint(controller);
    printf("%.3f\n", ms);
    return 0;
}

void SettingsTabFirstOpen(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 200);
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, {QStringLiteral("--settings-first-child")});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not open the tab");
            return;
        }
        state.SetIterationTime(child.readAllStandardOutput().trimmed().toDouble() / 1000);
    }
}

void SettingsTabAgain(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 200);
    HomeWindowController controller(offlineServices());
    TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
    openAndPaint(controller);
    selectSettingsAndPaint(controller);
    for (auto _ : state) {
        state.PauseTiming();
        TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        state.SetIterationTime(selectSettingsAndPaint(controller) / 1000);
    }
}

// The processor time this process has used so far, all threads, in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Turns the event loop for real time, as the program does while it waits.
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The child process of SettingsTabIdleCpu, so nothing left by an earlier
// benchmark runs in the window measured: the tab open with the 29 terms, 1 s to
// settle, then "<wall seconds> <processor seconds>" of the next 5 s.
int settingsIdleChild() {
    Config::shared().professionVocabulary =
        professionProfile(QStringLiteral("developer")).vocabulary;
    Config::shared().save();
    HomeWindowController controller(offlineServices());
    TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
    openAndPaint(controller);
    selectSettingsAndPaint(controller);
    runEventLoopFor(1000);
    const double before = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runEventLoopFor(5000);
    printf("%.6f %.6f\n", clock.nsecsElapsed() / 1e9, processCpuSeconds() - before);
    return 0;
}

void SettingsTabIdleCpu(benchmark::State& state) {
    QTemporaryDir home;
    prepareHome(home.path(), 200);
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, {QStringLiteral("--settings-idle-child")});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not open the tab");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 2) {
            state.SkipWithError("the child reported nothing");
            return;
        }
        const double wall = figures[0].toDouble();
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100 * figures[1].toDouble() / wall;
    }
}

}  // namespace

BENCHMARK(FirstOpen)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAgain)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryModelFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryModelFromStore)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryModelFromEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryTabFirstFrame)
    ->ArgName("file_read")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryScrollOnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryExpansionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsTabFirstOpen)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsTabAgain)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsTabIdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    if (argc > 1 && QByteArray(argv[1]) == "--first-open-child") return firstOpenChild();
    if (argc > 1 && QByteArray(argv[1]) == "--settings-first-child") return settingsFirstChild();
    if (argc > 1 && QByteArray(argv[1]) == "--settings-idle-child") return settingsIdleChild();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// From the moment pasteText sends the paste key press (after its 200 ms wait
// for the clipboard) to the moment the pasted text is in a separate editor
// process. Needs an X server with XInput2 and XTest (scripts/services start).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QGuiApplication>

#include "core/paste.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "support/editor_process.h"

using namespace pralo;

namespace {

using Clock = std::chrono::steady_clock;

// Forwards to the real injector and notes when the paste key went down.
class TimedInjector : public KeyInjector {
public:
    // Holds only a reference, so the real injector must outlive this wrapper; in Desktop it is
    // declared first, so it is built before the wrapper and destroyed after it.
    explicit TimedInjector(KeyInjector& real) : real_(real) {}
    bool isAvailable() const override { return real_.isAvailable(); }
    bool pressChord(KeyChord chord) override {
        // The stamp is taken before forwarding, so the measured interval includes the real
        // injector's own time to send the chord.
        pressedAt = Clock::now();
        return real_.pressChord(chord);
    }
    bool releaseChord(KeyChord chord) override { return real_.releaseChord(chord); }
    QCoro::Task<bool> keysSent() override { return real_.keysSent(); }
    // Overwritten on every chord press and read by the benchmark once the text has arrived.
    Clock::time_point pressedAt;

private:
    KeyInjector& real_;
};

// Member order matters: source and windows are built before the injector that takes their
// addresses.
struct Desktop {
    X11KeyEventSource source;
    X11ActiveWindowReader windows;
    X11KeyInjector injector{&source, &windows};
    TimedInjector timed{injector};
    QtClipboard clipboard;
    pralo::test::EditorProcess editor;
};
Desktop* desktop = nullptr;

// Sets done only after pasteText has finished, which may be later than the moment the text shows
// up in the editor.
QCoro::Task<> runPaste(QString text, bool* done) {
    co_await pasteText(std::move(text));
    *done = true;
}

void BM_PasteKeyToTextInEditor(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        const QString word = QStringLiteral("word%1 ").arg(n++);
        // Each paste appends to the editor, so the expected text is everything so far plus this
        // word; after two iterations it is "word0 word1 ".
        const QString expected = desktop->editor.text() + word;
        bool done = false;
        auto task = runPaste(word, &done);
        if (!desktop->editor.waitForText(expected, 5000)) {
            state.SkipWithError("the pasted text did not reach the editor");
            break;
        }
        const auto arrived = Clock::now();
        state.SetIterationTime(
            std::chrono::duration<double>(arrived - desktop->timed.pressedAt).count());
        // Lets the previous paste finish before the next starts, so no two pastes overlap.
        desktop->editor.waitFor([&] { return done; });
    }
}
BENCHMARK(BM_PasteKeyToTextInEditor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // Checked before the xcb application is created, so a missing server gives this message
    // instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_paste_latency: needs an X server (DISPLAY)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Desktop local;
    desktop = &local;
    if (!local.source.isAvailable() || !local.injector.isAvailable()) {
        std::fprintf(stderr, "bench_paste_latency: XInput2 or XTest missing\n");
        return 1;
    }
#ifdef PRALO_TEST_EDITOR
    if (!local.editor.start(QStringLiteral(PRALO_TEST_EDITOR), {})) {
        std::fprintf(stderr, "bench_paste_latency: the editor did not start\n");
        return 1;
    }
#else
    std::fprintf(stderr, "bench_paste_latency: built without the test editor\n");
    return 1;
#endif
    // These are registered only after the editor has started, and they are cleared before local is
    // destroyed at the end of main.
    KeyEventSource::setShared(&local.source);
    KeyInjector::setShared(&local.timed);
    Clipboard::setShared(&local.clipboard);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    KeyEventSource::setShared(nullptr);
    KeyInjector::setShared(nullptr);
    Clipboard::setShared(nullptr);
    return 0;
}

// How long a cue takes to render before it can start: the start cue follows the
// start of a recording, so this is delay the user hears.
#include <benchmark/benchmark.h>

#include "surfaces/sound_cues.h"

using namespace pralo;

namespace {

const SoundScheme& scheme(const char* id) {
    for (const SoundScheme& s : soundSchemes())
        if (s.id == QLatin1String(id)) return s;
    return soundSchemes().front();
}

void BM_RenderGentleStart(benchmark::State& state) {
    const SoundScheme& s = scheme("gentle");
    for (auto _ : state) benchmark::DoNotOptimize(renderTones(s.start, 0.02, s.startVol));
}
BENCHMARK(BM_RenderGentleStart)->Unit(benchmark::kMicrosecond);

// The longest built-in cue.
void BM_RenderHarpEnd(benchmark::State& state) {
    const SoundScheme& s = scheme("harp");
    for (auto _ : state) benchmark::DoNotOptimize(renderTones(s.end, 0.015, s.endVol));
}
BENCHMARK(BM_RenderHarpEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

// The player as a script drives it: notes started through startSampleBank
// and rendered with the player's render (voice-frames per second), and the
// time of one note start with 16 and with 256 busy voices in a pool of 256.
#include <benchmark/benchmark.h>

#include "PlayerPool.h"

namespace {

constexpr uint32_t POOL = StSamplePlayer::STSAMPLEPLAYER_MAXVOICES;

void BM_PlayerRenderMono(benchmark::State &state) {
    const uint32_t notes = static_cast<uint32_t>(state.range(0));
    PlayerPool pool(POOL);
    pool.playNotes(notes);
    for (auto _ : state) {
        pool.render();
        benchmark::DoNotOptimize(pool.first());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * notes * POOL_FRAMES);
}

void BM_NoteStart(benchmark::State &state) {
    const uint32_t busy = static_cast<uint32_t>(state.range(0));
    PlayerPool pool(POOL);
    pool.playNotes(busy);
    for (auto _ : state) state.SetIterationTime(pool.timeNoteStart());
}

BENCHMARK(BM_PlayerRenderMono)->Arg(64)->Arg(256);
// A fixed count: the renders between the starts take far longer than the
// starts the manual time counts.
BENCHMARK(BM_NoteStart)->Arg(16)->Arg(256)->UseManualTime()->Iterations(20000);

}  // namespace

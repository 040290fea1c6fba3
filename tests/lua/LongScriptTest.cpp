// A long script must not grow: building a whole instrument, playing it and
// deleting it again, ten thousand times, ends where the first few hundred
// rounds left off.
#include <unistd.h>

#include <cstdio>

#include "RuntimeFixture.h"

namespace {

// Sanitizer allocators keep freed memory a while, and run slower: there the
// counts alone are compared, over fewer rounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SANITIZED = true;
const int ROUNDS = 3000;
#else
const bool SANITIZED = false;
const int ROUNDS = 10000;
#endif

size_t residentBytes() {
    // Pages backed by no file: what the heap holds. Pages of the program
    // and its libraries come and go with the system's page cache.
    long pages = 0, resident = 0, shared = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared) != 3) resident = shared = 0;
    std::fclose(f);
    return static_cast<size_t>(resident - shared) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What a round could leave behind.
struct Footprint {
    size_t hostObjects, scriptObjects, moduleObjects, luaBytes, resident;
};

const char *const ROUND = R"(
  local buf, notes = FloatArray.new(256), velmora.freqTable()
  function round()
    local w = StWaveform.new()
    w:alloc(2, 512)
    w:getSampleData():fill(0.25)
    local bank = StSampleBank.new()
    local hats = StSampleMutexGroup.new()
    for k = 0, 7 do
      local z = StSample.new()
      z:setWaveform(w)
      z:setLen(512)
      z:getOrCreateKeyRange():setLo(36 + 4 * k)
      local attack = z:getOrCreateVolADSR():getOrCreateEnvAttack()
      attack:getOrCreateData():setPoints({0, 0, 5, 1})
      attack:setMetaData(velmora.give(StRange.new()))
      z:getOrCreateFreqLFO():setFreq(5)
      if k % 2 == 1 then z:setMutexGroup(hats) end
      bank:addSample(velmora.give(z))
    end
    bank:addMutexGroup(velmora.give(hats))
    local p = StSamplePlayer.new()
    p:allocVoices(8)
    p:setDefaultFreqTable(notes)
    p:initStartedVoicesByKey(p:startSampleBank(bank, nil, 60, 1, 0, 1, 0, 0))
    p:render(buf)
    p:delete()
    bank:delete()
    w:delete()
  end
  function rounds(n) for i = 1, n do round() end return 'done' end
)";

class LongScriptTest : public ModuleRuntimeTest {
protected:
    Footprint footprint() {
        lua_State *L = runtime->state();
        lua_gc(L, LUA_GCCOLLECT);
        lua_gc(L, LUA_GCCOLLECT);
        return {host->liveObjectCount(), runtime->objects().ownedCount(), *objectCounter(),
                static_cast<size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024, residentBytes()};
    }
};

TEST_F(LongScriptTest, ThousandsOfInstrumentsEndWhereThreeHundredLeftOff) {
    ASSERT_EQ(eval(std::string(ROUND) + " return rounds(300)"), "done");
    const Footprint early = footprint();
    ASSERT_EQ(eval("return rounds(" + std::to_string(ROUNDS - 300) + ")"), "done");
    const Footprint late = footprint();
    EXPECT_EQ(late.hostObjects, early.hostObjects);
    EXPECT_EQ(late.scriptObjects, early.scriptObjects);
    EXPECT_EQ(late.moduleObjects, early.moduleObjects);
    EXPECT_LE(late.luaBytes, early.luaBytes + 64 * 1024);
    // A leaked value box a round would show as more than 2 MB; the heap
    // itself may settle by a few hundred kB.
    if (!SANITIZED) {
        EXPECT_LE(late.resident, early.resident + 1024 * 1024);
    }
}

}  // namespace

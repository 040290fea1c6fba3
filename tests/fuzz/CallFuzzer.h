// CallFuzzer: random script calls against the module, as a script makes
// them. One episode is one script: a fresh host, module and Lua state, then
// a number of steps drawn from a seeded generator: objects created, methods
// of every class (found in the reflection tables) called with hostile
// arguments, objects handed over, deleted and rendered. Every step runs as
// one line of Lua through the same helpers a replay uses, and is written to
// the episode's trace first, so the trace run by the velmora command repeats
// the episode exactly.
#ifndef VELMORA_TESTS_FUZZ_CALLFUZZER_H
#define VELMORA_TESTS_FUZZ_CALLFUZZER_H

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vokhost/Invoke.h"

namespace velmora {

class RenderThread;
class ScriptRuntime;

class CallFuzzer {
public:
    // Steps run so far in this process and their trace of the current
    // episode, readable from a fault handler.
    struct Progress {
        std::atomic<uint64_t> steps{0};
        std::string trace;
    };

    CallFuzzer(std::string modulePath, Progress &progress);

    // Runs one episode of `steps` steps from `seed`. Returns an empty string
    // when it held, else what went wrong (the trace is in progress.trace).
    std::string runEpisode(uint64_t seed, uint32_t steps);
    // Episodes with an audio thread that renders the script's players while
    // the steps run (RenderThread.h). Its timing is not in the
    // trace: a replay repeats the calls, not the interleaving.
    void setRenderThread(bool on) { renderThread_ = on; }

private:
    struct ClassInfo {
        std::string name;
        uint32_t id = 0;
        std::vector<vokhost::MethodRef> methods;
    };

    // One Lua call being put together: its text and how to push its
    // function and arguments. Nothing runs before the trace has the line.
    struct Call {
        std::string text;
        std::vector<std::function<void(lua_State *)>> pushes;
        int arguments = 0;
    };

    void step();
    void newObject();
    void callMethod();
    void changeArray();
    void handOver();
    void deleteObject();
    void render();

    // Ownership shapes: zones taken over by banks, linked across banks,
    // envelope stages whose meta data owns banks and zones, and what owns
    // what taken apart in any order.
    void ownershipShape();
    void shapeZoneInBank();
    void shapeMetaData();
    void shapeLink();
    void shapeAdopt();
    void shapeTakeApart();
    void shapeFetch();
    // try(StADSR.getOrCreateEnv..., try(StSample.getOrCreate...ADSR, o[zone]))
    Call stageOf(int zone);
    // try(velmora.give, o[slot])
    Call given(int slot);

    // try(function, ...) with function a field of a global table.
    Call tryCall(const std::string &table, const std::string &field);
    // A call of one of the prologue's helpers (del, kit, play).
    Call helperCall(int helper, const char *name);
    // ", " before every argument but the first.
    static void separate(Call &call);
    void addSlot(Call &call, int slot);
    void addInteger(Call &call, int64_t v);
    void addFloat(Call &call, double v);
    void addLiteral(Call &call, const char *text, std::function<void(lua_State *)> push);
    void addNumberList(Call &call, const std::vector<double> &numbers);
    void addNested(Call &call, Call inner);
    void addNumber(Call &call, bool integer);
    void addArgument(Call &call, uint32_t type);
    // Writes `into = call` to the trace, then runs it; an object result
    // goes to the slots named in `into` (none when empty).
    void run(const Call &call, const std::vector<int> &into = {});

    // A slot holding an object of the class (by name), or a random one.
    int slotOfClass(const std::string &name);
    int randomSlot();
    int newSlot();
    // The object in a slot; null when empty or deleted.
    VOK_Object *objectAt(int slot);
    const ClassInfo *classAt(int slot);
    void checkBuffer(int slot);
    bool holdsFiniteNumbers(int slot);

    // The render thread's side (CallFuzzerThreads.cpp): starting it for an
    // episode, and handing it the players the slots hold.
    std::unique_ptr<RenderThread> startRenderThread(vokhost::Host &host);
    void publishRenderables(RenderThread &renderer);
    // The instrument that plays beside the steps, and the steps that touch
    // what its notes read; slots of its parts (they may change under it).
    struct Rig {
        int player = 0, table = 0, wave = 0, data = 0, zone = 0, lfo = 0, bank = 0;
        int curves[3] = {0, 0, 0};
        int voices[2] = {0, 0};
    };
    void setUpRender();
    void touchRendered();
    void setCurve(int slot);
    void startNote();
    // try(table.method, o[slot], ...) of the slots given.
    Call slotCall(const char *table, const char *method, std::initializer_list<int> slots);
    Rig rig_;

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }

    std::string modulePath_;
    Progress &progress_;
    std::mt19937_64 random_;
    lua_State *L_ = nullptr;
    ScriptRuntime *runtime_ = nullptr;
    std::vector<ClassInfo> classes_;
    int slots_ = 0;  // o[1..slots_] exist
    std::string fault_;
    bool renderThread_ = false;
};

}  // namespace velmora

#endif

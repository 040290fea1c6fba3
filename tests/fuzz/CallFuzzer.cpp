/*
 * Drives a module's script interface with random Lua calls and returns the first fault as text.
 * runEpisode loads the module into a fresh host, leaves the prologue's helpers at the bottom of
 * the Lua stack and takes steps until the count is reached or fault_ is set. Steps pick objects by
 * slot from the Lua table o and build a Call, which holds the same call twice: as text and as
 * pushes onto the stack. run appends the text to the trace, then executes the pushes, so the trace
 * reads as a Lua script of the episode. Results go back into slots for later steps.
 */
#include "CallFuzzer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include "ObjectRegistry.h"
#include "RenderThread.h"
#include "ScriptRuntime.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

namespace velmora {

namespace {

// The helpers every step calls through; the trace starts with them. try
// runs a call and keeps its result only when it did not raise; kit and
// play build a playable instrument and start a note, so that renders have
// something to do.
const char *const PROLOGUE = R"(local o = {}
local function try(f, ...) local ok, r = pcall(f, ...) if ok then return r end end
local function del(x) if x ~= nil then pcall(x.delete, x) end end
local function kit(frames, channels)
  local ok, b, z, w = pcall(function()
    local w = StWaveform.new() w:alloc(channels, frames) w:getSampleData():fill(0.5)
    local z = StSample.new() z:setWaveform(w) z:setLen(frames)
    local b = StSampleBank.new() b:addSample(velmora.give(z))
    return b, z, w
  end)
  if ok then return b, z, w end
end
local function play(p, b, note)
  return try(function()
    local key = p:startSampleBank(b, nil, note, 1, 0, 1, 0, 0)
    p:initStartedVoicesByKey(key)
    return key
  end)
end
)";

// Once this many slots are in use, new results overwrite old ones, which drops the table's
// reference to what was there.
const int MAX_SLOTS = 48;
// Steps that build or take apart an ownership shape.
const uint32_t SHAPE_PERCENT = 15;
// Registry references of the helpers, in this order.
enum Helper { OBJECTS, TRY, DEL, KIT, PLAY, HELPERS };

const int64_t SANE_INTS[] = {0, 1, 2, 3, 4, 8, 16, 60, 64, 69, 127, -1};
// Values around the limits of narrower types: 2147483647 is the largest signed 32-bit number,
// 4294967296 has 32 zero low bits and so turns into 0 when cut to 32 bits, and -129 is one below a
// signed byte.
const int64_t HOSTILE_INTS[] = {0, 1, -1, 2147483647, -2147483648LL, 4294967296LL, 65536, 1024, 128, -129};
const double SANE_FLOATS[] = {0, 0.25, 0.5, 1, 2, 60, 440, 1000, 48000, -1, 0.001, -0.5};
// What arrays get: finite (NaN and infinities in sample data are the
// user's, and come out again), at the edges of the range.
const double ARRAY_VALUES[] = {0, 1, -1, 0.5, 440, 20000, 1e30, -1e30, 1e-40, 1.401298464324817e-45, -0.0};
// 1e39 is finite as a double but beyond a 32-bit float, and 1.4e-45 is the smallest number above
// zero such a float can hold.
const double HOSTILE_FLOATS[] = {1e30, -1e30, INFINITY, -INFINITY, NAN, 1.401298464324817e-45, 1e-40, 3.4e38, 1e39,
                                 -0.0, 2147483647.0, -2147483648.0, 4294967296.0, 1e-30};

template <typename T, size_t N>
constexpr size_t count(const T (&)[N]) {
    // The length comes from the array's type, so a list can grow without a second number to keep
    // in step. A pointer does not compile here.
    return N;
}

std::string numberText(double v) {
    // Lua has no literal for NaN or the infinities, so the trace writes divisions that yield them.
    if (std::isnan(v)) return "(0/0)";
    if (std::isinf(v)) return v > 0 ? "(1/0)" : "(-1/0)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);  // exact, and Lua reads it back
    return buf;
}

// The class a method's object parameter most likely wants, from the
// reflection tables' hint or the method's name.
std::string wantedClass(const vokhost::MethodRef &m, uint32_t param, const std::string &self, bool first) {
    // A hint from the tables wins over any guess from the name.
    if (m.parameterObjectTypes != nullptr && m.parameterObjectTypes[param] != nullptr)
        return m.parameterObjectTypes[param];
    const std::string name = m.name;
    auto has = [&](const char *word) { return name.find(word) != std::string::npos; };
    // The order of these tests matters, since the names overlap: "SampleBank" contains "Sample"
    // and has to be asked first. A second or later object parameter without a hint is taken for an
    // array. An empty result leaves the choice to the caller.
    if (!first || has("FreqTable") || has("render") || has("FFT")) return "FloatArray";
    if (has("SampleBank")) return "StSampleBank";
    if (has("MutexGroup")) return "StSampleMutexGroup";
    if (has("Next")) return self;
    if (has("Waveform")) return self == "StLFO" ? "FloatArray" : "StWaveform";
    if (has("Sample")) return "StSample";
    if (has("Name")) return "String";
    return "";
}

}  // namespace

CallFuzzer::CallFuzzer(std::string modulePath, Progress &progress)
    : modulePath_(std::move(modulePath)), progress_(progress) {}

// Returns an empty string when the episode passed, otherwise what went wrong. The trace is started
// anew for each episode, but the step counter is not reset here.
std::string CallFuzzer::runEpisode(uint64_t seed, uint32_t steps) {
    random_.seed(seed);
    fault_.clear();
    progress_.trace = "-- velmora call fuzzer, episode seed " + std::to_string(seed) + "\n" + PROLOGUE;

    // The host is declared before the module, so it is destroyed after it.
    vokhost::Host host;
    host.setConsoleEcho(false);
    vokhost::Module module(host, modulePath_);
    if (!module.ok()) return "cannot load the module " + modulePath_ + ": " + module.error();
    const auto *counter = module.objectCounter();
    {
        // The runtime lives in a block of its own because the count of live objects below makes
        // sense only once the script's objects are gone.
        auto runtime = std::make_unique<ScriptRuntime>(host, counter);
        runtime_ = runtime.get();
        L_ = runtime->state();
        classes_.clear();
        // Class ids and method tables belong to this host, so the list is built again in every
        // episode.
        for (uint32_t id : host.registeredClasses())
            classes_.push_back({host.classNameOf(id), id, vokhost::methodsOf(host.classTemplate(id))});

        // The chunk returns the helpers in the order of the Helper enum. With HELPERS results
        // requested, o lands at stack index 1, try at 2 and play at 5.
        const std::string chunk = std::string(PROLOGUE) + "return o, try, del, kit, play";
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=prologue") != LUA_OK ||
            lua_pcall(L_, 0, HELPERS, 0) != LUA_OK)
            return std::string("the prologue failed: ") + lua_tostring(L_, -1);
        // Helper i is at index i + 1; keep them there, below every step.
        slots_ = 0;
        // Started only after the helpers are in place, because setUpRender comes before the first
        // step.
        std::unique_ptr<RenderThread> renderer = renderThread_ ? startRenderThread(host) : nullptr;
        if (renderer) setUpRender();
        // Stops at the first fault, so the call that caused it is near the end of the trace.
        for (uint32_t i = 0; i < steps && fault_.empty(); ++i) {
            step();
            ++progress_.steps;
            // Done after every step, so the render thread learns of changes one step at a time.
            if (renderer) publishRenderables(*renderer);
        }
        // A trace without this line broke off before the steps were over. Trouble after it belongs
        // to the teardown.
        progress_.trace += "-- end of the script\n";
        // The runtime goes before the renderer is stopped, so this teardown runs while the render
        // thread is still there. The two plain pointers into the runtime are cleared along with
        // it.
        runtime.reset();
        runtime_ = nullptr;
        L_ = nullptr;
        if (renderer) {
            const std::string rendered = renderer->stop();
            // A fault found by the script's own steps takes precedence over the renderer's.
            if (fault_.empty() && !rendered.empty()) fault_ = rendered;
        }
    }
    if (!fault_.empty()) return fault_;
    // With the runtime gone nothing should be left alive, so any remainder is a leak. The check is
    // skipped after a fault, which is reported instead.
    if (const size_t left = host.liveObjectCount())
        return std::to_string(left) + " objects were never deleted";
    return "";
}

void CallFuzzer::step() {
    // Of the steps that are neither shapes nor touches of rendered objects, 12 in 100 create, 55
    // call a method, 5 change an array, 5 hand over, 6 delete and 17 render.
    if (chance(SHAPE_PERCENT)) return ownershipShape();
    if (renderThread_ && chance(25)) return touchRendered();
    const uint32_t r = pick(100);
    if (r < 12)
        newObject();
    else if (r < 67)
        callMethod();
    else if (r < 72)
        changeArray();
    else if (r < 77)
        handOver();
    else if (r < 83)
        deleteObject();
    else
        render();
}

// --- putting calls together ---

CallFuzzer::Call CallFuzzer::tryCall(const std::string &table, const std::string &field) {
    Call call;
    // The text stays open, without its closing bracket, so that arguments can follow. run or
    // addNested closes it.
    call.arguments = 1;  // the function is try's first argument
    call.text = "try(" + table + "." + field;
    call.pushes.push_back([table, field](lua_State *L) {
        // The helpers are addressed by absolute index, so this works at any stack depth, also in
        // the middle of another call's arguments. Removing the table leaves only try and the
        // function.
        lua_pushvalue(L, TRY + 1);
        lua_getglobal(L, table.c_str());
        lua_getfield(L, -1, field.c_str());
        lua_remove(L, -2);
    });
    return call;
}

// Here the helper is the function being called, so unlike in tryCall no function counts as an
// argument.
CallFuzzer::Call CallFuzzer::helperCall(int helper, const char *name) {
    Call call;
    call.text = std::string(name) + "(";
    call.pushes.push_back([helper](lua_State *L) { lua_pushvalue(L, helper + 1); });
    return call;
}

void CallFuzzer::separate(Call &call) {
    // An open bracket at the end means no argument yet. A tryCall ends in the function's name
    // instead, so its first argument gets a comma: "try(StSample.new, o[3]".
    if (call.text.back() != '(') call.text += ", ";
}

void CallFuzzer::addSlot(Call &call, int slot) {
    separate(call);
    call.text += "o[" + std::to_string(slot) + "]";
    // The slot is read when the call runs, not when it is built. A slot that holds nothing passes
    // nil.
    call.pushes.push_back([slot](lua_State *L) { lua_rawgeti(L, OBJECTS + 1, slot); });
    ++call.arguments;
}

void CallFuzzer::addInteger(Call &call, int64_t v) {
    separate(call);
    call.text += std::to_string(v);
    call.pushes.push_back([v](lua_State *L) { lua_pushinteger(L, v); });
    ++call.arguments;
}

void CallFuzzer::addFloat(Call &call, double v) {
    separate(call);
    call.text += numberText(v);
    call.pushes.push_back([v](lua_State *L) { lua_pushnumber(L, v); });
    ++call.arguments;
}

void CallFuzzer::addLiteral(Call &call, const char *text, std::function<void(lua_State *)> push) {
    separate(call);
    call.text += text;
    call.pushes.push_back(std::move(push));
    ++call.arguments;
}

void CallFuzzer::addNested(Call &call, Call inner) {
    separate(call);
    call.text += inner.text + ")";
    const int n = inner.arguments;
    // The inner call runs while the outer one's arguments are pushed, so its single result lands
    // just where the argument belongs. A failed try leaves nil there. The lambda keeps its own
    // copy of the inner call because the original is gone by then.
    call.pushes.push_back([inner, n](lua_State *L) {
        for (const auto &push : inner.pushes) push(L);
        lua_call(L, n, 1);  // try never raises
    });
    ++call.arguments;
}

void CallFuzzer::addNumber(Call &call, bool integer) {
    const bool hostile = chance(50);
    // An integer parameter gets a float 15 times in 100, so that the conversion is exercised too.
    if (integer && chance(85))
        addInteger(call, hostile ? HOSTILE_INTS[pick(count(HOSTILE_INTS))] : SANE_INTS[pick(count(SANE_INTS))]);
    else
        addFloat(call, hostile ? HOSTILE_FLOATS[pick(count(HOSTILE_FLOATS))] : SANE_FLOATS[pick(count(SANE_FLOATS))]);
}

void CallFuzzer::addArgument(Call &call, uint32_t type) {
    const uint32_t r = pick(100);
    if (type == VOK_TYPE_INT || type == VOK_TYPE_FLOAT) {
        // 94 in 100 are numbers, the rest a string or nil in equal parts.
        if (r < 94)
            addNumber(call, type == VOK_TYPE_INT);
        else if (r < 97)
            addLiteral(call, "\"x\"", [](lua_State *L) { lua_pushliteral(L, "x"); });
        else
            addLiteral(call, "nil", [](lua_State *L) { lua_pushnil(L); });
        return;
    }
    // Objects of any class (dead ones included), nil, boxes and numbers.
    if (r < 70) {
        addSlot(call, randomSlot());
    } else if (r < 80) {
        addLiteral(call, "nil", [](lua_State *L) { lua_pushnil(L); });
    } else if (r < 90) {
        // One in ten object parameters gets a box around a random slot's object, with the flag
        // true in 70 of 100 cases.
        Call box = tryCall("velmora", "box");
        addSlot(box, randomSlot());
        if (chance(70))
            addLiteral(box, "true", [](lua_State *L) { lua_pushboolean(L, 1); });
        else
            addLiteral(box, "false", [](lua_State *L) { lua_pushboolean(L, 0); });
        addNested(call, std::move(box));
    } else {
        addNumber(call, false);
    }
}

void CallFuzzer::run(const Call &call, const std::vector<int> &into) {
    std::string line;
    for (size_t i = 0; i < into.size(); ++i) line += (i > 0 ? ", o[" : "o[") + std::to_string(into[i]) + "]";
    if (!into.empty()) line += " = ";
    // Written before the call is made, so a call that never returns is already in the trace.
    progress_.trace += line + call.text + ")\n";
    for (const auto &push : call.pushes) push(L_);
    // Without a target slot, one result is still requested and dropped below, so the stack returns
    // to the helpers either way.
    const int results = into.empty() ? 1 : static_cast<int>(into.size());
    // try catches whatever the called method raises. An error that gets here came from outside
    // that protection and counts as a fault.
    if (lua_pcall(L_, call.arguments, results, 0) != LUA_OK) {
        const char *m = lua_tostring(L_, -1);
        fault_ = std::string("a helper raised: ") + (m != nullptr ? m : "?");
        lua_pop(L_, 1);
        return;
    }
    if (into.empty()) lua_pop(L_, 1);
    // The last result is on top of the stack, so storing runs backwards: for slots 3, 4 and 5 the
    // first value popped goes to 5.
    for (size_t i = into.size(); i-- > 0;) lua_rawseti(L_, OBJECTS + 1, into[i]);
}

// --- slots ---

int CallFuzzer::randomSlot() { return slots_ == 0 ? 1 : 1 + static_cast<int>(pick(static_cast<uint32_t>(slots_))); }

// The slot counts as used at once, even if the call that should fill it fails, so slots may hold
// nil.
int CallFuzzer::newSlot() { return slots_ < MAX_SLOTS ? ++slots_ : randomSlot(); }

// Null when the slot holds no object reference. The table still holds the value after the pop,
// which keeps ref valid here. Do not keep the pointer across a call, since that may delete the
// object.
VOK_Object *CallFuzzer::objectAt(int slot) {
    lua_rawgeti(L_, OBJECTS + 1, slot);
    const ObjectRef *ref = ObjectRegistry::refAt(L_, -1);
    lua_pop(L_, 1);
    return ref != nullptr ? ref->object : nullptr;
}

// Null also for an object whose class is not in classes_, so callers need to check.
const CallFuzzer::ClassInfo *CallFuzzer::classAt(int slot) {
    const VOK_Object *o = objectAt(slot);
    if (o == nullptr) return nullptr;
    for (const ClassInfo &c : classes_)
        if (c.id == o->classId) return &c;
    return nullptr;
}

int CallFuzzer::slotOfClass(const std::string &name) {
    std::vector<int> found;
    // Falls back to a random slot when no object fits, so the result may be of another class or
    // hold nothing. That feeds methods wrong arguments at times; a caller that depends on the
    // class has to check it.
    for (int s = 1; s <= slots_; ++s) {
        const VOK_Object *o = objectAt(s);
        if (o == nullptr) continue;
        const ClassInfo *c = classAt(s);
        // These three are recognised by their fixed class ids, all others by their name in
        // classes_.
        const bool fits = name == "FloatArray" ? o->classId == VOK_CLASSID_FLOATARRAY
                          : name == "String"   ? o->classId == VOK_CLASSID_STRING
                          : name == "Envelope" ? o->classId == vokhost::Host::CLASSID_ENVELOPE
                                               : c != nullptr && c->name == name;
        if (fits) found.push_back(s);
    }
    return found.empty() ? randomSlot() : found[pick(static_cast<uint32_t>(found.size()))];
}

// --- steps ---

void CallFuzzer::newObject() {
    const int slot = newSlot();
    const uint32_t r = pick(100);
    if (r < 70) {
        // Called without arguments, whatever the class.
        run(tryCall(classes_[pick(static_cast<uint32_t>(classes_.size()))].name, "new"), {slot});
    } else if (r < 85) {
        static const int64_t SIZES[] = {0, 1, 2, 3, 16, 128, 256, 1024};
        Call call = tryCall(chance(80) ? "FloatArray" : "IntArray", "new");
        addInteger(call, SIZES[pick(count(SIZES))]);
        run(call, {slot});
    } else if (r < 93) {
        run(tryCall("velmora", "freqTable"), {slot});
    } else if (r < 97) {
        Call call = tryCall("String", "new");
        addLiteral(call, "\"name\"", [](lua_State *L) { lua_pushliteral(L, "name"); });
        run(call, {slot});
    } else {
        // A playable bank with its zone and waveform, in three slots.
        static const int64_t FRAMES[] = {1, 2, 64, 1000};
        Call call = helperCall(KIT, "kit");
        addInteger(call, FRAMES[pick(count(FRAMES))]);
        addInteger(call, 1 + pick(2));
        // kit returns bank, zone and waveform in this order, or nothing when a part of it fails,
        // which leaves nil in all three slots.
        run(call, {slot, newSlot(), newSlot()});
    }
}

void CallFuzzer::callMethod() {
    // Mostly an object's own methods; sometimes another class's (a bad self).
    int self = randomSlot();
    const ClassInfo *c = classAt(self);
    // An empty slot or one with no class of the list needs another class anyway. In 80 of 100 such
    // cases a matching object is looked for; the rest keep the mismatched self.
    if (c == nullptr || chance(3)) {
        c = &classes_[pick(static_cast<uint32_t>(classes_.size()))];
        if (chance(80)) self = slotOfClass(c->name);
    }
    const vokhost::MethodRef &m = c->methods[pick(static_cast<uint32_t>(c->methods.size()))];
    Call call = tryCall(c->name, m.name);
    addSlot(call, self);
    std::vector<int> buffers;
    bool firstObject = true;
    for (uint32_t p = 0; p < m.numParameters; ++p) {
        const uint32_t type = m.parameterTypes[p];
        // The other 40 in 100 go through addArgument, which mixes in nil, boxes and numbers.
        if (type == VOK_TYPE_OBJECT && chance(60)) {
            const std::string wanted = wantedClass(m, p, c->name, firstObject);
            const int s = wanted.empty() ? randomSlot() : slotOfClass(wanted);
            // Remembered so that a render's output can be checked after the call.
            if (wanted == "FloatArray") buffers.push_back(s);
            // What a method may take over comes in an owning box.
            if (chance(wanted == "StSample" || wanted == "StSampleMutexGroup" ? 60 : 15)) {
                Call give = tryCall("velmora", "give");
                addSlot(give, s);
                addNested(call, std::move(give));
            } else {
                addSlot(call, s);
            }
        } else {
            addArgument(call, type);
        }
        // Numbers before it do not count: the first object parameter is the one whose class the
        // method's name hints at.
        if (type == VOK_TYPE_OBJECT) firstObject = false;
    }
    // A buffer that held a non-finite number already (a spectrum, say) is
    // no sign of the render's.
    const bool rendering = std::string(m.name) == "render";
    std::vector<int> finiteBefore;
    if (rendering)
        for (int b : buffers)
            if (holdsFiniteNumbers(b)) finiteBefore.push_back(b);
    // Returned objects are kept in a slot so that later steps can use them.
    if (m.returnType == VOK_TYPE_OBJECT)
        run(call, {newSlot()});
    else
        run(call);
    for (int b : finiteBefore) checkBuffer(b);
}

// A Lua list of numbers, as the trace writes it and as the call gets it.
void CallFuzzer::addNumberList(Call &call, const std::vector<double> &numbers) {
    std::string text = "{";
    for (double v : numbers) text += (text.size() > 1 ? ", " : "") + numberText(v);
    text += "}";
    // The list is captured by value, as the call runs after the caller's vector may be gone. Lua
    // lists start at 1, hence the shifted index.
    addLiteral(call, text.c_str(), [numbers](lua_State *L) {
        lua_createtable(L, static_cast<int>(numbers.size()), 0);
        for (size_t i = 0; i < numbers.size(); ++i) {
            lua_pushnumber(L, numbers[i]);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
    });
}

void CallFuzzer::changeArray() {
    // Arrays and curves the module reads (tables, waveform data, buffers,
    // envelope stages) change under it.
    static const int64_t SIZES[] = {0, 1, 2, 3, 127, 128, 1024};
    if (chance(30)) {
        // An envelope curve: (duration, level) pairs, an odd count at times.
        Call call = tryCall("Envelope", "setPoints");
        addSlot(call, slotOfClass("Envelope"));
        // Up to six values, so anything from an empty list to three pairs. With five, the last
        // duration has no level.
        std::vector<double> points(pick(7));
        for (double &v : points) v = ARRAY_VALUES[pick(count(ARRAY_VALUES))];
        addNumberList(call, points);
        run(call);
        return;
    }
    const int slot = slotOfClass("FloatArray");
    const uint32_t r = pick(3);
    // alloc changes the length of an array that other objects may refer to, while fill and set
    // change only its contents.
    Call call = tryCall("FloatArray", r == 0 ? "alloc" : r == 1 ? "fill" : "set");
    addSlot(call, slot);
    if (r == 0) {
        addInteger(call, SIZES[pick(count(SIZES))]);
    } else {
        // Indices 0 to 3 reach past the end of the shortest arrays, such as 3 in an array of two.
        if (r == 2) addInteger(call, pick(4));
        addFloat(call, ARRAY_VALUES[pick(count(ARRAY_VALUES))]);
    }
    run(call);
}

void CallFuzzer::handOver() {
    Call call = tryCall("velmora", "give");
    addSlot(call, randomSlot());
    // The box is kept in a slot of its own, so a later step can pass it on or delete it while the
    // old slot still names the object.
    run(call, {newSlot()});
}

void CallFuzzer::deleteObject() {
    Call call = helperCall(DEL, "del");
    // The slot is not emptied, so later steps can meet the deleted object again.
    addSlot(call, randomSlot());
    run(call);
}

void CallFuzzer::render() {
    const int p = slotOfClass("StSamplePlayer");
    if (chance(30)) {
        // A note first, on a bank if there is one.
        Call call = helperCall(PLAY, "play");
        addSlot(call, p);
        addSlot(call, slotOfClass("StSampleBank"));
        // Mostly keys 40 to 89, otherwise one of the extreme integers.
        addInteger(call, chance(80) ? 40 + pick(50) : HOSTILE_INTS[pick(count(HOSTILE_INTS))]);
        run(call);
    }
    const int b = slotOfClass("FloatArray");
    Call call = tryCall("StSamplePlayer", "render");
    addSlot(call, p);
    addSlot(call, b);
    // Taken after the note has started and just before the render, so only what the render writes
    // can turn the answer.
    const bool finiteBefore = holdsFiniteNumbers(b);
    run(call);
    if (finiteBefore) checkBuffer(b);
}

bool CallFuzzer::holdsFiniteNumbers(int slot) {
    const VOK_Object *o = objectAt(slot);
    // A slot without a float array answers false and so is never checked. An empty array answers
    // true.
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY) return false;
    const auto *a = static_cast<const VOK_FloatArray *>(o);
    for (uint32_t i = 0; i < a->numElements; ++i)
        if (!std::isfinite(a->elements[i])) return false;
    return true;
}

void CallFuzzer::checkBuffer(int slot) {
    // The first fault stays. The slot is read afresh because the call may have changed what it
    // holds.
    if (!fault_.empty()) return;
    const VOK_Object *o = objectAt(slot);
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY) return;
    const auto *a = static_cast<const VOK_FloatArray *>(o);
    for (uint32_t i = 0; i < a->numElements; ++i) {
        if (!std::isfinite(a->elements[i])) {
            fault_ = "render wrote " + numberText(a->elements[i]) + " at element " + std::to_string(i) + " of o[" +
                     std::to_string(slot) + "]";
            // Added as a Lua comment, so the trace remains a script that can be run.
            progress_.trace += "-- " + fault_ + "\n";
            return;
        }
    }
}

// --- ownership shapes ---

void CallFuzzer::ownershipShape() {
    // Out of ten shapes, two each put a zone in a bank, set meta data, link or take apart, and one
    // each adopts or fetches.
    switch (pick(10)) {
    case 0:
    case 1:
        return shapeZoneInBank();
    case 2:
    case 3:
        return shapeMetaData();
    case 4:
    case 5:
        return shapeLink();
    case 6:
        return shapeAdopt();
    case 7:
    case 8:
        return shapeTakeApart();
    default:
        return shapeFetch();
    }
}

CallFuzzer::Call CallFuzzer::given(int slot) {
    Call give = tryCall("velmora", "give");
    addSlot(give, slot);
    return give;
}

CallFuzzer::Call CallFuzzer::stageOf(int zone) {
    static const char *const ADSRS[] = {"getOrCreateVolADSR", "getOrCreatePanADSR", "getOrCreateFreqADSR"};
    static const char *const STAGES[] = {"getOrCreateEnvAttack", "getOrCreateEnvSustain", "getOrCreateEnvRelease"};
    Call adsr = tryCall("StSample", ADSRS[pick(count(ADSRS))]);
    addSlot(adsr, zone);
    Call stage = tryCall("StADSR", STAGES[pick(count(STAGES))]);
    // The envelope's getter runs inside the stage's, as in try(StADSR.getOrCreateEnvAttack,
    // try(StSample.getOrCreateVolADSR, o[4]. The caller stores or nests the result.
    addNested(stage, std::move(adsr));
    return stage;
}

void CallFuzzer::shapeZoneInBank() {
    // A new zone, mostly handed to a bank (a new one at times).
    const int zone = newSlot();
    run(tryCall("StSample", "new"), {zone});
    // One zone in five stays loose in its slot, for shapeLink and shapeAdopt to find.
    if (chance(20)) return;
    const int bank = chance(30) ? newSlot() : slotOfClass("StSampleBank");
    // Neither a new slot nor slotOfClass guarantees a bank, so one is created where it is missing.
    if (classAt(bank) == nullptr || classAt(bank)->name != "StSampleBank") run(tryCall("StSampleBank", "new"), {bank});
    Call add = tryCall("StSampleBank", "addSample");
    addSlot(add, bank);
    addNested(add, given(zone));
    run(add);
}

void CallFuzzer::shapeMetaData() {
    // A stage of a zone (or one kept in a slot) takes over a bank, a zone
    // or a box of one, or refers to one.
    Call set = tryCall("StEnvelope", "setMetaData");
    if (chance(25)) {
        addSlot(set, slotOfClass("StEnvelope"));
    } else {
        const int stage = newSlot();
        run(stageOf(slotOfClass("StSample")), {stage});
        addSlot(set, stage);
    }
    // 60 in 100 are banks, 28 zones and 12 groups, as the second chance applies only to the
    // remaining 40.
    const int what = slotOfClass(chance(60) ? "StSampleBank" : chance(70) ? "StSample" : "StSampleMutexGroup");
    const uint32_t r = pick(10);
    // 7 in 10 pass a box, 1 a box given once more, and 2 the bare object without handing it over.
    if (r < 7) {
        addNested(set, given(what));
    } else if (r < 8) {
        Call outer = tryCall("velmora", "give");
        addNested(outer, given(what));
        addNested(set, std::move(outer));
    } else {
        addSlot(set, what);
    }
    run(set);
}

void CallFuzzer::shapeLink() {
    // Zones of any banks (or none) linked; groups at times.
    const bool groups = chance(15);
    const char *cls = groups ? "StSampleMutexGroup" : "StSample";
    Call link = tryCall(cls, "setNext");
    addSlot(link, slotOfClass(cls));
    if (chance(10))
        addLiteral(link, "nil", [](lua_State *L) { lua_pushnil(L); });
    else
        addSlot(link, slotOfClass(cls));
    // Both ends are drawn independently, so an element can be linked to itself or close a ring.
    run(link);
}

void CallFuzzer::shapeAdopt() {
    // A bank takes over a zone or group from a slot: new, loose, linked,
    // or already someone's.
    const bool group = chance(20);
    Call add = tryCall("StSampleBank", group ? "addMutexGroup" : "addSample");
    addSlot(add, slotOfClass("StSampleBank"));
    addNested(add, given(slotOfClass(group ? "StSampleMutexGroup" : "StSample")));
    run(add);
}

void CallFuzzer::shapeTakeApart() {
    static const char *const DELETES[] = {"deleteEnvAttack", "deleteEnvSustain", "deleteEnvRelease"};
    static const char *const ADSRS[] = {"getVolADSR", "getPanADSR", "getFreqADSR"};
    switch (pick(6)) {
    case 0:
    case 1: {
        Call del = helperCall(DEL, "del");
        addSlot(del, slotOfClass(chance(70) ? "StSampleBank" : "StSample"));
        run(del);
        return;
    }
    case 2: {
        Call remove = tryCall("StSampleBank", "removeSample");
        addSlot(remove, slotOfClass("StSampleBank"));
        // The zone is drawn without regard to the bank, so it may belong to another one or to
        // none.
        addSlot(remove, slotOfClass("StSample"));
        run(remove);
        return;
    }
    case 3: {
        Call clear = tryCall("StEnvelope", "setMetaData");
        addSlot(clear, slotOfClass("StEnvelope"));
        addLiteral(clear, "nil", [](lua_State *L) { lua_pushnil(L); });
        run(clear);
        return;
    }
    case 4: {
        Call adsr = tryCall("StSample", ADSRS[pick(count(ADSRS))]);
        addSlot(adsr, slotOfClass("StSample"));
        Call drop = tryCall("StADSR", DELETES[pick(count(DELETES))]);
        // Uses the plain getters, not the creating ones of stageOf, so the envelope or the stage
        // to delete may never have been made.
        addNested(drop, std::move(adsr));
        run(drop);
        return;
    }
    default: {
        // The stage, or a box kept in a slot, goes with what it owns.
        Call del = helperCall(DEL, "del");
        addSlot(del, chance(50) ? slotOfClass("StEnvelope") : randomSlot());
        run(del);
        return;
    }
    }
}

void CallFuzzer::shapeFetch() {
    // References to zones the banks own, so that later shapes use them.
    const int slot = newSlot();
    if (chance(60)) {
        Call get = tryCall("StSampleBank", "getSampleByIdx");
        addSlot(get, slotOfClass("StSampleBank"));
        // Indices 0 to 2, which can lie beyond the end of a small bank.
        addInteger(get, pick(3));
        run(get, {slot});
    } else {
        Call get = tryCall("StSample", "getNext");
        addSlot(get, slotOfClass("StSample"));
        run(get, {slot});
    }
}

}  // namespace velmora

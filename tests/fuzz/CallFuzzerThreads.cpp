// CallFuzzer with a render thread: the steps run on the script's thread as
// always; the render thread renders what the slots hold as it stands after
// each step: its players (their voices with them). Each episode begins with
// an instrument that plays on one of them, and a share of the steps touch
// what that instrument's notes read while they sound: its envelope curves,
// its waveform and the pooled voices themselves.
#include <string>

#include "CallFuzzer.h"
#include "ObjectRegistry.h"
#include "RenderThread.h"
#include "vokhost/Host.h"

namespace velmora {

namespace {

// Durations and levels of the curves the steps write.
const double CURVE_VALUES[] = {0, 1, 2, 0.5, 0.25, 5, 20, 100};
const int FRAMES = 48000;  // one second: notes outlast many steps

}  // namespace

std::unique_ptr<RenderThread> CallFuzzer::startRenderThread(vokhost::Host &host) {
    uint32_t player = 0;
    for (const ClassInfo &c : classes_)
        if (c.name == "StSamplePlayer") player = c.id;
    return std::make_unique<RenderThread>(host, player);
}

void CallFuzzer::publishRenderables(RenderThread &renderer) {
    std::vector<VOK_Object *> objects;
    for (int s = 1; s <= slots_; ++s) {
        const ClassInfo *c = classAt(s);
        if (c != nullptr && c->name == "StSamplePlayer") objects.push_back(objectAt(s));
    }
    renderer.setObjects(std::move(objects));
}

CallFuzzer::Call CallFuzzer::slotCall(const char *table, const char *method, std::initializer_list<int> slots) {
    Call call = tryCall(table, method);
    for (int s : slots) addSlot(call, s);
    return call;
}

void CallFuzzer::setUpRender() {
    Rig &r = rig_;
    r = Rig{};
    r.player = newSlot();
    run(tryCall("StSamplePlayer", "new"), {r.player});
    Call voices = slotCall("StSamplePlayer", "allocVoices", {r.player});
    addInteger(voices, 8);
    run(voices);
    r.table = newSlot();
    run(tryCall("velmora", "freqTable"), {r.table});
    run(slotCall("StSamplePlayer", "setDefaultFreqTable", {r.player, r.table}));

    r.wave = newSlot();
    run(tryCall("StWaveform", "new"), {r.wave});
    Call alloc = slotCall("StWaveform", "alloc", {r.wave});
    addInteger(alloc, 1);
    addInteger(alloc, FRAMES);
    run(alloc);
    r.data = newSlot();
    run(slotCall("StWaveform", "getSampleData", {r.wave}), {r.data});
    Call fill = slotCall("FloatArray", "fill", {r.data});
    addFloat(fill, 0.25);
    run(fill);

    r.zone = newSlot();
    run(tryCall("StSample", "new"), {r.zone});
    run(slotCall("StSample", "setWaveform", {r.zone, r.wave}));
    Call len = slotCall("StSample", "setLen", {r.zone});
    addInteger(len, FRAMES);
    run(len);
    Call ramp = slotCall("StSample", "setVolumeRampSteps", {r.zone});
    addInteger(ramp, 2);
    run(ramp);
    const int adsr = newSlot();
    run(slotCall("StSample", "getOrCreateVolADSR", {r.zone}), {adsr});
    const char *const stages[] = {"getOrCreateEnvAttackData", "getOrCreateEnvSustainData", "getOrCreateEnvReleaseData"};
    for (int i = 0; i < 3; ++i) {
        r.curves[i] = newSlot();
        run(slotCall("StADSR", stages[i], {adsr}), {r.curves[i]});
        setCurve(r.curves[i]);
    }
    r.lfo = newSlot();
    run(slotCall("StSample", "getOrCreateFreqLFO", {r.zone}), {r.lfo});
    Call freq = slotCall("StLFO", "setFreq", {r.lfo});
    addFloat(freq, 5);
    run(freq);

    r.bank = newSlot();
    run(tryCall("StSampleBank", "new"), {r.bank});
    Call add = slotCall("StSampleBank", "addSample", {r.bank});
    Call give = tryCall("velmora", "give");
    addSlot(give, r.zone);
    addNested(add, std::move(give));
    run(add);
    startNote();
    for (int &v : r.voices) {
        v = newSlot();
        Call get = slotCall("StSamplePlayer", "getVoice", {r.player});
        addInteger(get, pick(8));
        run(get, {v});
    }
}

void CallFuzzer::setCurve(int slot) {
    Call call = slotCall("Envelope", "setPoints", {slot});
    // Now and then longer than any curve before: new storage.
    std::vector<double> points(chance(10) ? 8 + pick(24) : pick(9));
    for (double &v : points) v = CURVE_VALUES[pick(sizeof CURVE_VALUES / sizeof CURVE_VALUES[0])];
    addNumberList(call, points);
    run(call);
}

void CallFuzzer::startNote() {
    const Rig &r = rig_;
    // initStartedVoicesByKey(p, startSampleBank(p, bank, nil, note, ...))
    Call start = slotCall("StSamplePlayer", "startSampleBank", {r.player, r.bank});
    addLiteral(start, "nil", [](lua_State *L) { lua_pushnil(L); });
    addInteger(start, 48 + pick(24));
    for (double v : {1.0, 0.0, 1.0, 0.0, 0.0}) addFloat(start, v);
    Call init = slotCall("StSamplePlayer", "initStartedVoicesByKey", {r.player});
    addNested(init, std::move(start));
    run(init);
}

void CallFuzzer::touchRendered() {
    const Rig &r = rig_;
    const int voice = r.voices[pick(2)];
    const uint32_t n = pick(100);
    if (n < 30) {
        setCurve(r.curves[pick(3)]);
    } else if (n < 42) {
        Call call = slotCall("StSampleVoice", "startVoice", {voice, r.zone, r.table});
        addFloat(call, 48000);
        addInteger(call, 48 + pick(24));
        for (double v : {1.0, 0.0, 1.0, 0.0, 0.0}) addFloat(call, v);
        run(call);
    } else if (n < 52) {
        run(slotCall("StSampleVoice", "restartVoice", {voice}));
    } else if (n < 62) {
        Call call = slotCall("StSampleVoice", "setRetrigMask", {voice});
        addInteger(call, pick(256));
        run(call);
    } else if (n < 77) {
        startNote();
    } else if (n < 85) {
        Call call = slotCall("StSamplePlayer", "getVoice", {r.player});
        addInteger(call, pick(8));
        run(call, {voice});
    } else if (n < 90) {
        Call call = slotCall("StSamplePlayer", "noteOff", {r.player});
        addInteger(call, 48 + pick(24));
        addFloat(call, 0);
        run(call);
    } else if (n < 95) {
        // The waveform's data as the LFO's table, then replaced or freed.
        run(slotCall("StLFO", "setWaveform", {r.lfo, r.data}));
        run(slotCall("StLFO", "getWaveform", {r.lfo}), {newSlot()});
    } else {
        Call alloc = slotCall("StWaveform", "alloc", {r.wave});
        addInteger(alloc, 1);
        addInteger(alloc, FRAMES);
        run(alloc);
    }
}

}  // namespace velmora

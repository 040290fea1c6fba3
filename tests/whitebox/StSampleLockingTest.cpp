// The zone's lock discipline, seen from inside: every guarded change is made
// within one bracket of modelMutex, the others take no lock at all. Also the
// native note-on filter that the player calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ModelHost.h"

namespace {

// Checks which zone methods hold modelMutex while they change a field, and which leave it alone,
// by running table rows through one helper. A row supplies a setup, a call, a predicate that
// recognises the call's effect and the number of lock brackets wanted. The fixture's check()
// builds a new zone, sets it up, then passes call and predicate to traceLocks and has
// expectBracketed judge the trace. Setup has to come before the trace, since the predicate reads
// the fields it plants. The last test uses no trace and compares passesNoteOnFilters with a table
// of expected answers.
struct ZoneCase {
    const char *name;
    // Runs before traceLocks is called, so whatever it plants is the starting state of the call
    // and not part of it.
    std::function<void(StSample &)> prepare;
    std::function<void(StSample &)> call;
    // Recognises the state the call should leave behind. Where the call is meant to change
    // nothing, as in the rows for existing members, it already holds after prepare, and the row
    // then rests on the bracket count.
    std::function<bool(const StSample &)> effect;
    // 0 means the call must not lock at all, 1 is a single guarded change, and 2 is used for
    // allocSampleLoops, which works in two steps.
    int brackets;
};

// Setup for rows whose call can start from a zone just as make() returns it.
void nothing(StSample &) {}

class StSampleLocking : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the host starts fresh there, but the rows
    // of one table share it along with whatever it has recorded.
    ModelHost host;

    void check(const ZoneCase &c) {
        SCOPED_TRACE(c.name);
        StSample *zone = ModelHost::make<StSample>();
        c.prepare(*zone);
        // Both lambdas hold the zone by reference, so it must stay alive until the trace is
        // complete; that is why the delete comes last.
        const LockTrace t = traceLocks(host, [&] { c.call(*zone); }, [&] { return c.effect(*zone); });
        expectBracketed(t, c.brackets);
        delete zone;
    }
};

// The predicates compare with the value that ends up stored, which is not always the argument: a
// granularity of 0 is stored as 2, 500 ramp steps become 128, and setVolumeRampStepsMillisec(3.0f)
// leaves 2 steps. A change to those limits or to the conversion therefore shows up here as well as
// a change in locking.
TEST_F(StSampleLocking, GuardedSettersStoreInsideOneBracket) {
    // The float arguments, such as 0.5, 2.0 and 250.0, have exact binary forms, so comparing them
    // with == involves no rounding. A new row should keep to such values.
    const ZoneCase cases[] = {
        {"setNoteOffLoopIndex", nothing, [](StSample &z) { z.setNoteOffLoopIndex(3); },
         [](const StSample &z) { return z.noteOffLoopIndex == 3; }, 1},
        {"setEnableNoteOffLoopImmediately", nothing, [](StSample &z) { z.setEnableNoteOffLoopImmediately(1); },
         [](const StSample &z) { return z.enableNoteOffLoopImmediately == 1; }, 1},
        {"setMaxVoices", nothing, [](StSample &z) { z.setMaxVoices(9); },
         [](const StSample &z) { return z.maxVoices == 9; }, 1},
        {"setVolume", nothing, [](StSample &z) { z.setVolume(0.5f); },
         [](const StSample &z) { return z.volume == 0.5f; }, 1},
        {"setVolumeVelocityAmount", nothing, [](StSample &z) { z.setVolumeVelocityAmount(0.5f); },
         [](const StSample &z) { return z.volumeVelocityAmount == 0.5f; }, 1},
        {"setSampleOffsetVelocityAmount", nothing, [](StSample &z) { z.setSampleOffsetVelocityAmount(0.5f); },
         [](const StSample &z) { return z.sampleOffsetVelocityAmount == 0.5f; }, 1},
        {"setPan", nothing, [](StSample &z) { z.setPan(0.5f); }, [](const StSample &z) { return z.pan == 0.5f; }, 1},
        {"setTranspose", nothing, [](StSample &z) { z.setTranspose(2.0f); },
         [](const StSample &z) { return z.transpose == 2.0f; }, 1},
        {"setDelay", nothing, [](StSample &z) { z.setDelay(2.0f); }, [](const StSample &z) { return z.delay == 2.0f; },
         1},
        {"setOffset", nothing, [](StSample &z) { z.setOffset(5); }, [](const StSample &z) { return z.offset == 5u; },
         1},
        {"setLen", nothing, [](StSample &z) { z.setLen(5); }, [](const StSample &z) { return z.len == 5u; }, 1},
        {"setEnableTimestretch", nothing, [](StSample &z) { z.setEnableTimestretch(1); },
         [](const StSample &z) { return z.enableTimestretch == 1; }, 1},
        {"setTimestretch", nothing, [](StSample &z) { z.setTimestretch(2.0f); },
         [](const StSample &z) { return z.timestretch == 2.0f; }, 1},
        {"setTimestretchGranularity", nothing, [](StSample &z) { z.setTimestretchGranularity(0); },
         [](const StSample &z) { return z.timestretchGranularity == 2u; }, 1},
        {"setTimestretchGranularityAmount", nothing, [](StSample &z) { z.setTimestretchGranularityAmount(1.0f); },
         [](const StSample &z) { return z.timestretchGranularityAmount == 1.0f; }, 1},
        {"setEnableTimedLoop", nothing, [](StSample &z) { z.setEnableTimedLoop(1); },
         [](const StSample &z) { return z.enableTimedLoop == 1; }, 1},
        {"setEnableTimedLoopFade", nothing, [](StSample &z) { z.setEnableTimedLoopFade(0); },
         [](const StSample &z) { return z.enableTimedLoopFade == 0; }, 1},
        {"setTimedLoopBase", nothing, [](StSample &z) { z.setTimedLoopBase(250.0f); },
         [](const StSample &z) { return z.timedLoopBase == 250.0f; }, 1},
        {"setEnableOneShotLoopStep", nothing, [](StSample &z) { z.setEnableOneShotLoopStep(1); },
         [](const StSample &z) { return z.enableOneShotLoopStep == 1; }, 1},
        {"setVolumeRampSteps", nothing, [](StSample &z) { z.setVolumeRampSteps(500); },
         [](const StSample &z) { return z.volumeRampSteps == 128u; }, 1},
        {"setVolumeRampStepsMillisec", nothing, [](StSample &z) { z.setVolumeRampStepsMillisec(3.0f); },
         [](const StSample &z) { return z.volumeRampSteps == 2u; }, 1},
        {"setEnableFreezeSampleOffWhenQuiet", nothing, [](StSample &z) { z.setEnableFreezeSampleOffWhenQuiet(1); },
         [](const StSample &z) { return z.enableFreezeSampleOffWhenQuiet == 1; }, 1},
        {"setEnableModShiftOrig", nothing, [](StSample &z) { z.setEnableModShiftOrig(1); },
         [](const StSample &z) { return z.enableModShiftOrig == 1; }, 1},
        {"setEnableSampleOffNoteOn", nothing, [](StSample &z) { z.setEnableSampleOffNoteOn(1); },
         [](const StSample &z) { return z.enableSampleOffNoteOn == 1; }, 1},
    };
    for (const ZoneCase &c : cases) check(c);
}

TEST_F(StSampleLocking, LinksSubObjectsAndLoopProgramsChangeInsideBrackets) {
    // These three outlive the zones that link to them: they are made before the loop and deleted
    // after it.
    StSample *other = ModelHost::make<StSample>();
    StWaveform *wave = ModelHost::make<StWaveform>();
    StSampleMutexGroup *group = ModelHost::make<StSampleMutexGroup>();
    // The delete and free rows plant a member first, so that there is something to remove. For
    // allocSampleLoops the pointer is non-null from the start and would prove nothing alone, so
    // its predicate also wants one recorded deletion, that of the old program.
    const ZoneCase cases[] = {
        {"setNext", nothing, [&](StSample &z) { z.setNext(other); }, [&](const StSample &z) { return z.next == other; },
         1},
        {"setWaveform", nothing, [&](StSample &z) { z.setWaveform(wave); },
         [&](const StSample &z) { return z.waveform == wave; }, 1},
        {"setMutexGroup", nothing, [&](StSample &z) { z.setMutexGroup(group); },
         [&](const StSample &z) { return z.mutexGroup == group; }, 1},
        {"getOrCreateKeyRange", nothing, [](StSample &z) { z.getOrCreateKeyRange(); },
         [](const StSample &z) { return z.keyRange != nullptr; }, 1},
        {"getOrCreateVelRange", nothing, [](StSample &z) { z.getOrCreateVelRange(); },
         [](const StSample &z) { return z.velRange != nullptr; }, 1},
        {"getOrCreateModRange", nothing, [](StSample &z) { z.getOrCreateModRange(); },
         [](const StSample &z) { return z.modRange != nullptr; }, 1},
        {"getOrCreateVolADSR", nothing, [](StSample &z) { z.getOrCreateVolADSR(); },
         [](const StSample &z) { return z.volADSR != nullptr; }, 1},
        {"getOrCreatePanADSR", nothing, [](StSample &z) { z.getOrCreatePanADSR(); },
         [](const StSample &z) { return z.panADSR != nullptr; }, 1},
        {"getOrCreateFreqADSR", nothing, [](StSample &z) { z.getOrCreateFreqADSR(); },
         [](const StSample &z) { return z.freqADSR != nullptr; }, 1},
        {"getOrCreateVolLFO", nothing, [](StSample &z) { z.getOrCreateVolLFO(); },
         [](const StSample &z) { return z.volLFO != nullptr; }, 1},
        {"getOrCreatePanLFO", nothing, [](StSample &z) { z.getOrCreatePanLFO(); },
         [](const StSample &z) { return z.panLFO != nullptr; }, 1},
        {"getOrCreateFreqLFO", nothing, [](StSample &z) { z.getOrCreateFreqLFO(); },
         [](const StSample &z) { return z.freqLFO != nullptr; }, 1},
        {"deleteVolLFO", [](StSample &z) { z.volLFO = ModelHost::make<StLFO>(); },
         [](StSample &z) { z.deleteVolLFO(); }, [](const StSample &z) { return z.volLFO == nullptr; }, 1},
        {"deletePanLFO", [](StSample &z) { z.panLFO = ModelHost::make<StLFO>(); },
         [](StSample &z) { z.deletePanLFO(); }, [](const StSample &z) { return z.panLFO == nullptr; }, 1},
        {"deleteFreqLFO", [](StSample &z) { z.freqLFO = ModelHost::make<StLFO>(); },
         [](StSample &z) { z.deleteFreqLFO(); }, [](const StSample &z) { return z.freqLFO == nullptr; }, 1},
        {"getOrCreateSampleLoops", nothing, [](StSample &z) { z.getOrCreateSampleLoops(); },
         [](const StSample &z) { return z.sampleLoops != nullptr; }, 1},
        {"freeSampleLoops", [](StSample &z) { z.sampleLoops = new PlainIntArray(); },
         [](StSample &z) { z.freeSampleLoops(); }, [](const StSample &z) { return z.sampleLoops == nullptr; }, 1},
        // Two brackets: the old program goes in one, the new one comes in the next.
        {"allocSampleLoops", [](StSample &z) { z.sampleLoops = new PlainIntArray(); },
         [](StSample &z) { z.allocSampleLoops(); },
         [this](const StSample &z) { return z.sampleLoops != nullptr && host.deleted.size() == 1; }, 2},
    };
    for (const ZoneCase &c : cases) {
        // Entries left by earlier rows would otherwise add to the size() == 1 that the
        // allocSampleLoops row waits for.
        host.deleted.clear();
        check(c);
    }
    // The zones that stored these pointers are gone by now. Deleting the objects here relies on a
    // zone not deleting what setNext, setWaveform and setMutexGroup gave it; if that changed, this
    // would be a double delete.
    delete other;
    delete wave;
    delete group;
}

TEST_F(StSampleLocking, AreaRepairRunsInsideOneBracket) {
    std::vector<float> frames(10);
    PlainFloatArray data;
    data.elements = frames.data();
    // Ten elements with one channel make ten frames, so the valid offsets run from 0 to 9.
    data.numElements = data.maxElements = 10;
    StWaveform *wave = ModelHost::make<StWaveform>();
    wave->sampleData = &data;
    wave->numChannels = 1;
    std::vector<int32_t> program = {20, 5, 0};
    const ZoneCase c{"verifySampleAreas",
                     [&](StSample &z) {
                         z.waveform = wave;
                         // Offset 20 lies past the last frame, so the repair moves it to 9. From
                         // there 10 - 9 = 1 frame is left, which cuts len from 5 to 1.
                         z.offset = 20;
                         z.len = 5;
                         z.sampleLoops = new PlainIntArray();
                         // The program's elements point into the local vector, so the predicate
                         // can read the repair back from program[0], which goes from 20 to 9 like
                         // the zone's offset. The vector must outlive the zone.
                         z.sampleLoops->elements = program.data();
                         z.sampleLoops->numElements = 3;
                     },
                     [](StSample &z) { EXPECT_EQ(z.verifySampleAreas(), 1); },
                     [&](const StSample &z) { return z.offset == 9u && z.len == 1u && program[0] == 9; }, 1};
    check(c);
    // The sample data sits on the stack. Unlinking it first keeps the waveform's destructor from
    // reaching an object it must not free.
    wave->sampleData = nullptr;
    delete wave;
}

TEST_F(StSampleLocking, UnguardedMethodsTakeNoLock) {
    // Lives on the stack and outlasts the zone that receives it. The setName row only asks for a
    // non-null name, so it does not settle whether the zone keeps this very pointer.
    PlainString text;
    const ZoneCase cases[] = {
        {"setName", nothing, [&](StSample &z) { z.setName(&text); }, [](const StSample &z) { return z.name != nullptr; },
         0},
        {"setEnabled", nothing, [](StSample &z) { z.setEnabled(0); }, [](const StSample &z) { return z.enabled == 0; },
         0},
        {"setInterpolType", nothing, [](StSample &z) { z.setInterpolType(0); },
         [](const StSample &z) { return z.interpolType == 0; }, 0},
        {"setEnableStaticCyclelen", nothing, [](StSample &z) { z.setEnableStaticCyclelen(1); },
         [](const StSample &z) { return z.enableStaticCyclelen == 1; }, 0},
        {"setEnableAbsoluteTimestretch", nothing, [](StSample &z) { z.setEnableAbsoluteTimestretch(1); },
         [](const StSample &z) { return z.enableAbsoluteTimestretch == 1; }, 0},
        {"setTimestretchInterpolType", nothing, [](StSample &z) { z.setTimestretchInterpolType(7); },
         [](const StSample &z) { return z.timestretchInterpolType == 7; }, 0},
        // Only the creation step locks; an existing member is just returned.
        {"getOrCreateKeyRange, existing", [](StSample &z) { z.keyRange = ModelHost::make<StRange>(); },
         [](StSample &z) { z.getOrCreateKeyRange(); }, [](const StSample &z) { return z.keyRange != nullptr; }, 0},
        {"getOrCreateSampleLoops, existing", [](StSample &z) { z.sampleLoops = new PlainIntArray(); },
         [](StSample &z) { z.getOrCreateSampleLoops(); }, [](const StSample &z) { return z.sampleLoops != nullptr; },
         0},
        {"verifySampleAreas without waveform", [](StSample &z) { z.offset = 99; },
         [](StSample &z) { EXPECT_EQ(z.verifySampleAreas(), 0); }, [](const StSample &z) { return z.offset == 99u; },
         0},
        {"zone volumes and filters", [](StSample &z) { z.velRange = ModelHost::make<StRange>(); },
         [](StSample &z) {
             // The results are dropped because this row is only about locks, and its predicate is
             // constantly true. The velocity range planted in the setup gives this call a range to
             // work with.
             z.calcVelZoneVolume(0.5f);
             z.calcKeyModZoneVolume(60.0f, 0.0f);
             z.passesNoteOnFilters(60, 0.5f, 0.0f);
         },
         [](const StSample &) { return true; }, 0},
    };
    for (const ZoneCase &c : cases) check(c);
}

// A note passes only if key, velocity and modulation all pass. A range that is absent, or whose
// filter is off, accepts any value, and both bounds are inclusive: with 60 to 72, keys 60 and 72
// pass while 59 and 73 fail.
TEST_F(StSampleLocking, NoteOnFiltersLetThroughWhatEveryRangeAccepts) {
    // Comparisons with NaN are false, so an active filter has to reject it, whereas with no range
    // present it must still pass. The table holds a row for each case.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Range {
        // False leaves the zone's pointer as make() set it, which is a different case from a range
        // that exists with its filter switched off.
        bool present;
        float lo, hi;
        int filter;
    };
    struct Case {
        const char *what;
        Range key, vel, mod;
        int32_t k;
        float v, m;
        bool passes;
    };
    const Range none{false, 0, 0, 0};
    const Range keys{true, 60, 72, 1}, vels{true, 0.5f, 1.0f, 1}, mods{true, 0.0f, 0.5f, 1};
    const Range closedOff{true, 0, 0, 0};  // a window that holds nothing, but its filter is off
    // In the failing rows with all three ranges just one value is out of bounds, such as velocity
    // 0.49 against a low bound of 0.5, so a wrong answer points to a single check. The huge key is
    // the largest int32_t and must still count as above 72.
    const Case cases[] = {
        {"no ranges", none, none, none, 0, nan, nan, true},
        {"disabled filters", closedOff, closedOff, closedOff, 60, 0.5f, 0.5f, true},
        {"key at the low edge", keys, none, none, 60, 0, 0, true},
        {"key at the high edge", keys, none, none, 72, 0, 0, true},
        {"key below", keys, none, none, 59, 0, 0, false},
        {"key above", keys, none, none, 73, 0, 0, false},
        {"huge key", keys, none, none, 2147483647, 0, 0, false},
        {"all pass", keys, vels, mods, 64, 0.5f, 0.5f, true},
        {"velocity fails", keys, vels, mods, 64, 0.49f, 0.5f, false},
        {"unordered velocity fails", none, vels, none, 64, nan, 0.0f, false},
        {"modulation fails", keys, vels, mods, 64, 1.0f, 0.6f, false},
        {"key fails, the rest would pass", keys, vels, mods, 10, 1.0f, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StSample *zone = ModelHost::make<StSample>();
        // Slots and ranges are paired by index, so both arrays must keep the order key, velocity,
        // modulation.
        StRange **slots[] = {&zone->keyRange, &zone->velRange, &zone->modRange};
        const Range *ranges[] = {&c.key, &c.vel, &c.mod};
        for (int i = 0; i < 3; ++i) {
            if (!ranges[i]->present) continue;
            StRange *r = ModelHost::make<StRange>();
            r->lo = ranges[i]->lo;
            r->hi = ranges[i]->hi;
            r->enableNoteOnFilter = ranges[i]->filter;
            *slots[i] = r;
        }
        // EXPECT rather than ASSERT, so a failing case still deletes its zone and the remaining
        // cases run.
        EXPECT_EQ(zone->passesNoteOnFilters(c.k, c.v, c.m), c.passes);
        delete zone;
    }
}

}  // namespace

// StFilter: the settings of a resonant filter that every voice of one zone
// plays through: type, cutoff, resonance, how velocity and key move the
// cutoff, and its own envelope and LFO with their depths in cents. A filter
// is linked to at most one zone and a zone to at most one filter; the link
// is dropped from either side when that side goes, so neither dangles. The
// filter owns its envelope and LFO, never the zone; whoever made the filter
// frees it.
//
// It also keeps the live offsets of cutoff and resonance a host sets per
// player (a MIDI channel's controllers) and per voice. Entries are made by
// the setters outside the audio path; the render reads them without
// allocating.
#ifndef VELMORA_MODEL_STFILTER_H
#define VELMORA_MODEL_STFILTER_H

#include "host/Binding.h"
#include "host/Relaxed.h"
#include "model/ModelHooks.h"
#include "model/OwnedParts.h"
#include "model/StADSR.h"
#include "model/StLFO.h"

class StSample;

class StFilter : public VOK_Object {
    VOK_SCRIPT_CLASS(StFilter)

public:
    static constexpr int32_t STFILTER_TYPE_LPF_2P = 0;
    static constexpr int32_t STFILTER_TYPE_LPF_4P = 1;
    static constexpr int32_t STFILTER_TYPE_HPF_2P = 2;
    static constexpr int32_t STFILTER_TYPE_HPF_4P = 3;
    static constexpr int32_t STFILTER_TYPE_BPF_2P = 4;
    static constexpr int32_t STFILTER_TYPE_BRF_2P = 5;
    static constexpr int32_t STFILTER_TYPE_LPF_1P = 6;
    static constexpr int32_t STFILTER_TYPE_HPF_1P = 7;
    static constexpr int32_t STFILTER_NUM_TYPES = 8;

    static constexpr float MIN_CUTOFF = 1.0f;       // Hz
    static constexpr float MAX_CUTOFF = 100000.0f;  // Hz; the voice keeps it below its Nyquist frequency
    static constexpr float MAX_RESONANCE = 96.0f;   // dB
    static constexpr float MAX_CENTS = 12000.0f;    // any depth or offset of the cutoff
    static constexpr float MAX_KEYTRACK = 1200.0f;  // cents per key

    vok::Relaxed<int32_t> type = STFILTER_TYPE_LPF_2P;
    vok::Relaxed<int32_t> enabled = 1;
    vok::Relaxed<float> cutoff = 20000.0f;   // Hz
    vok::Relaxed<float> resonance = 0.0f;    // dB of the peak above the pass band
    vok::Relaxed<float> velTrack = 0.0f;     // cents at full velocity, in proportion below
    vok::Relaxed<float> keyTrack = 0.0f;     // cents per key away from keyCenter
    vok::Relaxed<float> keyCenter = 60.0f;
    vok::Relaxed<float> envDepth = 0.0f;     // cents at envelope level 1
    vok::Relaxed<float> lfoDepth = 0.0f;     // cents at LFO value 1
    StADSR *envADSR = nullptr;               // owned
    StLFO *lfo = nullptr;                    // owned
    StSample *zone = nullptr;                // link

    StFilter() = default;
    ~StFilter() override;

    // --- script methods ---
    void setType(int32_t t);
    int32_t getType() { return type; }
    void setEnabled(int32_t v) { enabled = v != 0 ? 1 : 0; }
    int32_t getEnabled() { return enabled; }
    void setCutoff(float hz);
    float getCutoff() { return cutoff; }
    void setResonance(float dB);
    float getResonance() { return resonance; }
    void setVelTrack(float cents);
    float getVelTrack() { return velTrack; }
    void setKeyTrack(float centsPerKey);
    float getKeyTrack() { return keyTrack; }
    void setKeyCenter(float key);
    float getKeyCenter() { return keyCenter; }
    void setEnvDepth(float cents);
    float getEnvDepth() { return envDepth; }
    void setLFODepth(float cents);
    float getLFODepth() { return lfoDepth; }
    StADSR *getEnvADSR() { return envADSR; }
    StADSR *getOrCreateEnvADSR() { return ownedparts::getOrCreate(envADSR); }
    void deleteEnvADSR() { ownedparts::releaseLocked(envADSR); }
    StLFO *getLFO() { return lfo; }
    StLFO *getOrCreateLFO() { return ownedparts::getOrCreate(lfo); }
    void deleteLFO() { ownedparts::releaseLocked(lfo); }
    int32_t attachTo(VOK_Object *zoneArg);
    void detach();
    StSample *getZone() { return zone; }
    void setPlayerCutoff(VOK_Object *player, float cents) { setLive(player, true, true, cents); }
    float getPlayerCutoff(VOK_Object *player) { return getLive(player, true, true); }
    void setPlayerResonance(VOK_Object *player, float dB) { setLive(player, true, false, dB); }
    float getPlayerResonance(VOK_Object *player) { return getLive(player, true, false); }
    void setVoiceCutoff(VOK_Object *voice, float cents) { setLive(voice, false, true, cents); }
    float getVoiceCutoff(VOK_Object *voice) { return getLive(voice, false, true); }
    void setVoiceResonance(VOK_Object *voice, float dB) { setLive(voice, false, false, dB); }
    float getVoiceResonance(VOK_Object *voice) { return getLive(voice, false, false); }

    // --- for the voices (under modelMutex) ---
    // The filter linked to the zone, or null.
    static StFilter *ofZone(const StSample *z);
    // Whether any zone has a filter: without one the render does not look.
    static bool anyLinked();
    // A live offset of a player or a voice.
    struct Live {
        vok::Relaxed<float> cents{0.0f};
        vok::Relaxed<float> dB{0.0f};
    };
    // The offsets set for the player or voice at that address, or null
    // when none were.
    static const Live *liveOf(const void *playerOrVoice);
    // The zone, player or voice goes: links and offsets of it are dropped.
    static void zoneGoing(const StSample *z);
    static void liveOwnerGoing(const void *playerOrVoice);

private:
    void unlinkZone();
    void setLive(VOK_Object *target, bool player, bool cents, float v);
    float getLive(VOK_Object *target, bool player, bool cents);
};

#endif

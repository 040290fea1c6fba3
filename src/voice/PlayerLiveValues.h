// PlayerLiveValues: the nine live values a player applies to all of its
// voices at once. Each voice combines them with its own values of the same
// names. The player owns one instance; a voice without player reads the
// initial values.
#ifndef VELMORA_VOICE_PLAYERLIVEVALUES_H
#define VELMORA_VOICE_PLAYERLIVEVALUES_H

struct PlayerLiveValues {
    float vol = 1.0f;
    float pan = 0.0f;
    float freq = 0.0f;
    float mod = 0.0f;
    float timestretch = 0.0f;
    float sampleOff = 0.0f;
    float cycleLen = 1.0f;
    float sampleShift = 0.0f;
    float altVolume = 1.0f;
};

// What a voice reads until a player hands it its own values.
inline const PlayerLiveValues initialPlayerLiveValues{};

#endif

// VOK_Envelope: the host's envelope curve class ("Envelope"). A module reads
// and copies its ten member words and calls the three curve operations that
// follow the 201 object operations. The host implements the class; modules
// only create it by name, cast and call.
#ifndef VOK_ENVELOPE_H
#define VOK_ENVELOPE_H

#include "vok/VOK_Object.h"

#define VOK_ENVELOPE_RESERVED(n) virtual void envelopeReserved##n() {}

class VOK_EXPORT VOK_Envelope : public VOK_Object {
public:
    // Member words 1 to 10 after the object header. A module copies all of
    // them into a private envelope that shares the element storage.
    /*  1 */ uint32_t ownsElements;   // nonzero: the envelope releases `elements`
    /*  2 */ uint32_t maxElements;    // capacity of the element storage
    /*  3 */ uint32_t numElements;    // floats in the curve; 0: empty
    /*  4 */ float *elements;         // (duration, level) pairs
    /*  5 */ uint32_t segmentIndex;   // host's cache: the pair whose segment holds `position`
    /*  6 */ double position;         // current position in curve time units
    /*  7 */ double segmentStart;     // host's cache: curve time where that segment begins
    /*  8 */ double speed;            // envelopeAdvance moves by step x speed
    /*  9 */ uint32_t interpolation;  // 1: linear between levels, 0: hold each level
    /* 10 */ uint32_t reserved;

    // Operations beyond the object interface (places 201 to 209; the places
    // in between are reserved).
    /* 201 */ virtual float envelopeValue() = 0;  // value at the current position
    /* 202-204 */ VOK_ENVELOPE_RESERVED(202) VOK_ENVELOPE_RESERVED(203) VOK_ENVELOPE_RESERVED(204)
    /* 205 */ virtual void envelopeAdvance(float step) = 0;  // position += step x speed
    /* 206-208 */ VOK_ENVELOPE_RESERVED(206) VOK_ENVELOPE_RESERVED(207) VOK_ENVELOPE_RESERVED(208)
    /* 209 */ virtual void envelopeSeek(float position) = 0;  // position = argument
};

#undef VOK_ENVELOPE_RESERVED

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(VOK_Envelope, ownsElements) == sizeof(VOK_Object), "word 1 follows the header");
static_assert(offsetof(VOK_Envelope, elements) % sizeof(void *) == 0, "word 4 is pointer-sized");
static_assert(offsetof(VOK_Envelope, speed) == offsetof(VOK_Envelope, position) + 16, "words 6 to 8 are doubles");
static_assert(offsetof(VOK_Envelope, interpolation) == offsetof(VOK_Envelope, speed) + 8, "word 9 follows word 8");
#if defined(__i386__)
static_assert(offsetof(VOK_Envelope, maxElements) == 24, "word 2");
static_assert(offsetof(VOK_Envelope, numElements) == 28, "word 3");
static_assert(offsetof(VOK_Envelope, elements) == 32, "word 4");
static_assert(offsetof(VOK_Envelope, segmentIndex) == 36, "word 5");
static_assert(offsetof(VOK_Envelope, position) == 40, "word 6");
static_assert(offsetof(VOK_Envelope, segmentStart) == 48, "word 7");
static_assert(offsetof(VOK_Envelope, speed) == 56, "word 8");
static_assert(offsetof(VOK_Envelope, interpolation) == 64, "word 9");
static_assert(offsetof(VOK_Envelope, reserved) == 68, "word 10");
static_assert(sizeof(VOK_Envelope) == 72, "header and ten member words");
#endif
#pragma GCC diagnostic pop

#endif

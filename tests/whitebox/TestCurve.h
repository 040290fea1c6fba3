// A host "Envelope" for white-box suites: the same (duration, level) curve
// the host offers, without its segment cache. Over each pair's duration the
// value moves from the previous pair's level to this pair's level (linearly
// when `interpolation` is 1, else holding the previous level); the first
// pair starts at its own level; positions before 0 give the first level,
// positions at or past the end the last level; fewer than two elements give
// 0. Storage set by setPoints belongs to the curve; a copy that shares it
// (ownsElements 0) leaves it alone.
#ifndef VELMORA_TESTS_TESTCURVE_H
#define VELMORA_TESTS_TESTCURVE_H

#include <initializer_list>
#include <vector>

#include "vok/VOK_Envelope.h"

class TestCurve : public VOK_Envelope {
public:
    int seeks = 0, advances = 0;

    TestCurve() {
        classId = 40;  // the host's Envelope class
        ownsElements = 0;
        maxElements = 0;
        numElements = 0;
        elements = nullptr;
        segmentIndex = 0;
        position = 0.0;
        segmentStart = 0.0;
        speed = 1.0;
        interpolation = 0;
        reserved = 0;
    }

    const char *vokClassName() override { return "Envelope"; }

    void setPoints(std::initializer_list<float> list) {
        storage.assign(list);
        elements = storage.empty() ? nullptr : storage.data();
        ownsElements = 1;
        maxElements = numElements = static_cast<uint32_t>(storage.size());
    }

    float envelopeValue() override { return valueAt(position); }
    void envelopeAdvance(float step) override {
        ++advances;
        position += static_cast<double>(step) * speed;
    }
    void envelopeSeek(float to) override {
        ++seeks;
        position = to;
    }

    float valueAt(double at) const {
        const uint32_t count = elements != nullptr ? numElements : 0;
        if (count < 2) return 0.0f;
        float previous = elements[1];
        if (!(at >= 0.0)) return previous;
        double begin = 0.0;
        for (uint32_t i = 0; 2 * i < count; ++i) {
            const double d = elements[2 * i] > 0.0f ? elements[2 * i] : 0.0;
            const float target = 2 * i + 1 < count ? elements[2 * i + 1] : previous;
            if (at < begin + d) {
                if (interpolation == 0) return previous;
                return static_cast<float>(previous + (static_cast<double>(target) - previous) * ((at - begin) / d));
            }
            begin += d;
            previous = target;
        }
        return previous;
    }

private:
    std::vector<float> storage;
};

#endif

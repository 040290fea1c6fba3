#include "vokhost/Envelope.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vokhost/Host.h"

namespace vokhost {

namespace {

// A duration that is not positive (or not a number) takes no time.
double durationOf(float d) { return d > 0.0f ? static_cast<double>(d) : 0.0; }

}  // namespace

Envelope::Envelope() {
    classId = Host::CLASSID_ENVELOPE;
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

Envelope::~Envelope() {
    releaseElements();
    for (float *old : retired_) std::free(old);
}

void Envelope::releaseElements() {
    if (ownsElements != 0) std::free(elements);
    elements = nullptr;
    ownsElements = 0;
    maxElements = 0;
    numElements = 0;
}

void Envelope::locate(double at, uint32_t &index, double &start) const {
    const uint32_t count = elements != nullptr ? numElements : 0;
    const uint32_t segments = (count + 1) / 2;
    // The cache is only a hint: copies and edits may leave it anywhere.
    if (index > segments || !(start >= 0.0) || !(start <= at)) {
        index = 0;
        start = 0.0;
    }
    while (index < segments) {
        const double end = start + durationOf(elements[2 * index]);
        if (!(at >= end)) break;
        start = end;
        ++index;
    }
}

float Envelope::valueIn(double at, uint32_t index, double start) const {
    const uint32_t count = elements != nullptr ? numElements : 0;
    if (count < 2) return 0.0f;
    const uint32_t segments = (count + 1) / 2;
    // A trailing duration without a level holds the level before it.
    auto levelOf = [&](uint32_t i) { return 2 * i + 1 < count ? elements[2 * i + 1] : elements[2 * i - 1]; };
    if (index >= segments) return levelOf(segments - 1);
    const float previous = index == 0 ? elements[1] : levelOf(index - 1);
    if (interpolation == 0) return previous;
    const float target = levelOf(index);
    // locate() stops only inside a segment of positive duration.
    const double fraction = (at - start) / durationOf(elements[2 * index]);
    return static_cast<float>(previous + (static_cast<double>(target) - previous) * fraction);
}

float Envelope::firstLevel() const { return elements != nullptr && numElements >= 2 ? elements[1] : 0.0f; }

float Envelope::envelopeValue() {
    if (!(position >= 0.0)) return firstLevel();
    uint32_t index = segmentIndex;
    double start = segmentStart;
    locate(position, index, start);
    segmentIndex = index;
    segmentStart = start;
    return valueIn(position, index, start);
}

void Envelope::envelopeAdvance(float step) {
    const double next = position + static_cast<double>(step) * speed;
    // A step that is not a number leaves the position where it was.
    if (next == next) position = next;
}

void Envelope::envelopeSeek(float to) { position = to == to ? static_cast<double>(to) : 0.0; }

bool Envelope::setPoints(const std::vector<double> &list) {
    if (list.size() > MAX_ELEMENTS) return false;
    const uint32_t n = static_cast<uint32_t>(list.size());
    // A module's render reads this storage through its private copies while
    // it holds the model lock, so the curve changes only under that lock.
    // Larger storage is made and filled first: the lock then covers a swap.
    const bool inPlace = ownsElements != 0 && elements != nullptr && n <= maxElements;
    float *fresh = nullptr;
    size_t capacity = n;
    if (!inPlace) {
        if (ownsElements != 0 && elements != nullptr) {
            capacity = std::max<size_t>(capacity, 2 * static_cast<size_t>(maxElements));
            capacity = std::min<size_t>(capacity, std::max<size_t>(MAX_ELEMENTS, n));
        }
        if (capacity > 0) {
            fresh = static_cast<float *>(std::malloc(capacity * sizeof(float)));
            if (fresh == nullptr) return false;
            for (uint32_t i = 0; i < n; ++i) fresh[i] = static_cast<float>(list[i]);
        }
        if (ownsElements != 0 && elements != nullptr) {
            try {
                retired_.reserve(retired_.size() + 1);
            } catch (...) {
                std::free(fresh);
                return false;
            }
        }
    }
    ModelLockGuard lock;
    if (inPlace) {
        for (uint32_t i = 0; i < n; ++i) elements[i] = static_cast<float>(list[i]);
    } else {
        if (ownsElements != 0 && elements != nullptr) retired_.push_back(elements);  // room reserved above
        elements = fresh;
        ownsElements = fresh != nullptr ? 1 : 0;
        maxElements = static_cast<uint32_t>(capacity);
    }
    numElements = n;
    segmentIndex = 0;
    segmentStart = 0.0;
    return true;
}

std::vector<double> Envelope::points() const {
    std::vector<double> list;
    if (elements == nullptr) return list;
    list.reserve(numElements);
    for (uint32_t i = 0; i < numElements; ++i) list.push_back(elements[i]);
    return list;
}

float Envelope::valueAt(double at) const {
    if (!(at >= 0.0)) return firstLevel();
    uint32_t index = 0;
    double start = 0.0;
    locate(at, index, start);
    return valueIn(at, index, start);
}

}  // namespace vokhost

// StSampleBank: one instrument. An ordered list of zones that a note start
// tries in turn, a list of exclusive-voice groups, a polyphony limit counted
// in notes, a transpose and a name. The bank owns its zones and groups.
#ifndef VELMORA_MODEL_STSAMPLEBANK_H
#define VELMORA_MODEL_STSAMPLEBANK_H

#include <cstddef>

#include "host/Binding.h"
#include "host/Relaxed.h"
#include "model/LiveList.h"
#include "model/StSample.h"
#include "model/StSampleMutexGroup.h"

class StSampleBank : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleBank)

public:
    StSample *firstSample = nullptr;                // owned, with every zone linked from it
    StSampleMutexGroup *firstMutexGroup = nullptr;  // owned, with every group linked from it
    VOK_String *name = nullptr;                     // owned
    int32_t maxVoices = 1;                          // notes at once; compared unsigned
    vok::Relaxed<float> transpose = 0.0f;  // set without a lock
    int32_t numSamples = 0;                         // zones added minus zones removed

    LiveList<StSampleBank>::Links live;  // every live bank, for the delete paths of zones and groups

    StSampleBank();
    ~StSampleBank() override;

    StSample *getFirstSample() { return firstSample; }
    StSample *getSampleByIdx(int32_t index);
    void addSample(VOK_Object *arg);
    void removeSample(VOK_Object *zone);
    int32_t getNumSamples() { return numSamples; }
    StSampleMutexGroup *getFirstMutexGroup() { return firstMutexGroup; }
    StSampleMutexGroup *getMutexGroupByIdx(int32_t index);
    void addMutexGroup(VOK_Object *arg);
    void removeMutexGroup(VOK_Object *group);
    int32_t getMutexGroupIndexByObject(VOK_Object *group);
    int32_t getNumMutexGroups() { return static_cast<int32_t>(distinctLength(firstMutexGroup)); }
    VOK_String *getName() { return name; }
    void setName(VOK_Object *o);
    void setMaxVoices(int32_t n);
    int32_t getMaxVoices() { return maxVoices; }
    void setTranspose(float t) { transpose = t; }
    float getTranspose() { return transpose; }

    // Calls f(zone) for every zone of the list, in order, each once.
    template <typename F>
    void forEachSample(F &&f) const {
        StSample *zone = firstSample;
        for (size_t n = distinctLength(firstSample); n > 0; --n) {
            StSample *following = zone->next;
            f(zone);
            zone = following;
        }
    }

    // The zone and group lists are linked through `next` fields that scripts
    // may rewire, even into a cycle. Every walk visits the distinct nodes
    // only: the list up to, not including, the first repeated node.
    template <typename T>
    static size_t distinctLength(const T *head) {
        if (head == nullptr) return 0;
        // Brent's cycle search: a list without a cycle ends in null.
        size_t power = 1, cycleLen = 1, count = 1;
        const T *tortoise = head;
        const T *hare = head->next;
        while (hare != tortoise) {
            if (hare == nullptr) return count;
            if (power == cycleLen) {
                tortoise = hare;
                power *= 2;
                cycleLen = 0;
            }
            hare = hare->next;
            ++cycleLen;
            ++count;
        }
        // The cycle is cycleLen long; find where it starts.
        const T *a = head;
        const T *b = head;
        for (size_t i = 0; i < cycleLen; ++i) b = b->next;
        size_t start = 0;
        while (a != b) {
            a = a->next;
            b = b->next;
            ++start;
        }
        return start + cycleLen;
    }

private:
    // The last node of a list as an append left it, good while T::linkEpoch
    // stays what it was then: appending need not walk the list again.
    template <typename T>
    struct ListEnd {
        T *node = nullptr;
        uint64_t epoch = 0;
    };
    ListEnd<StSample> sampleListEnd;
    ListEnd<StSampleMutexGroup> groupListEnd;

    template <typename T>
    static T *nodeAt(T *head, int32_t index);
    template <typename T>
    static T *lastDistinct(T *head, const ListEnd<T> &end);
    template <typename T>
    static void append(T *&head, T *node, ListEnd<T> &end);
    template <typename T>
    static bool unlink(T *&head, T *node);

    // Why taking over the boxed object would be refused (null: it would not).
    const char *sampleRefusal(VOK_Object *taken);
    bool groupRefused(VOK_Object *taken);

    // The one place each kind of child is let go of.
    void deleteSample(StSample *zone);
    void deleteMutexGroup(StSampleMutexGroup *group);
};

#endif

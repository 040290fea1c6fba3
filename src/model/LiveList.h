// LiveList: every live object of one model class, linked through a pair of
// fields each object carries. Objects link each other through plain
// pointers that scripts may set freely (list links, groups, the owning
// bank); when one goes, its delete path walks the holders' list and lets
// none of them keep pointing at it. Adding and removing are O(1) and
// allocate nothing; all of it runs under modelMutex.
#ifndef VELMORA_MODEL_LIVELIST_H
#define VELMORA_MODEL_LIVELIST_H

#include <cstdint>

#include "host/ModuleState.h"

template <typename T>
class LiveList {
public:
    // The fields an object of T carries as its member `live`.
    struct Links {
        T *prev = nullptr;
        T *next = nullptr;
    };

    static void add(T *o) {
        // The class templates are made at module start, before the mutexes
        // and before any other thread.
        if (vok::modelMutex == nullptr) return link(o);
        vok::ModelLock lock;
        link(o);
    }

    static void remove(T *o) {
        vok::ModelLock lock;
        unlink(o);
        ++removals_;
    }

    // How many objects have left the list so far: a walk that frees one
    // object sees here whether others went with it.
    static uint64_t removals() { return removals_; }

    // f(object) for every live object; f must not add or remove any. The
    // caller holds modelMutex.
    template <typename F>
    static void forEach(F &&f) {
        for (T *o = first; o != nullptr; o = o->live.next) f(o);
    }

    // The first live object that satisfies pred, or null. The caller holds
    // modelMutex.
    template <typename P>
    static T *find(P &&pred) {
        for (T *o = first; o != nullptr; o = o->live.next)
            if (pred(o)) return o;
        return nullptr;
    }

private:
    static inline T *first = nullptr;
    static inline uint64_t removals_ = 0;

    static void link(T *o) {
        o->live.prev = nullptr;
        o->live.next = first;
        if (first != nullptr) first->live.prev = o;
        first = o;
    }

    static void unlink(T *o) {
        if (o->live.prev != nullptr)
            o->live.prev->live.next = o->live.next;
        else if (first == o)
            first = o->live.next;
        if (o->live.next != nullptr) o->live.next->live.prev = o->live.prev;
        o->live.prev = o->live.next = nullptr;
    }
};

#endif

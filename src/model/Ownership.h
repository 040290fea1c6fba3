// Ownership: which model objects free which others when they go. Scripts
// hand objects over in value boxes; before one object takes another, the
// taken one must not own the taker already, or the pair would never be
// freed, or be freed inside its own call.
//
// What frees what: a value box that owns its content frees it; an envelope
// stage its owned meta data; an ADSR its three stages; a zone its ADSRs,
// LFOs and ranges; a bank the zones and groups its deletion reaches: every
// zone of its list (followed through `next`, links a script set across
// banks included) that no other bank took over, every zone it took over
// wherever it is linked, and every group of its group list or that it took
// over. Banks, zones and groups unlink themselves from every list when they
// go, so two banks may reach the same zone; meta data and boxes do not, so
// nothing meta data owns may be reachable by a bank's deletion as well.
#ifndef VELMORA_MODEL_OWNERSHIP_H
#define VELMORA_MODEL_OWNERSHIP_H

#include "host/Binding.h"

class StSample;
class StSampleMutexGroup;

namespace ownership {

// Called by the script's own list links (StSample and StSampleMutexGroup
// setNext with a zone or group).
void noteZoneLink();
void noteGroupLink();

// True when holder is target, or frees target when it goes.
bool ownsOrIs(const VOK_Object *holder, const VOK_Object *target);

// True when what `taken` owns outside any bank (itself, through boxes, meta
// data, ADSRs and zones) includes a zone or group that a bank deletes.
bool ownsBankMember(const VOK_Object *taken);

// What a zone list now leads to, checked after the links around `zone`
// changed (the caller undoes the change when the answer is not FINE).
enum class ZoneLinks {
    FINE,
    OWNS_LINKED_BANK,  // `bank` (given) would own itself
    OWNS_OTHER_BANK,   // a bank other than `bank` would own itself
    HELD_ZONE,         // a bank would delete a zone that meta data owns
};
// `bank` (may be null) is the bank the caller acts for; `except` a zone
// the caller is taking over from a box, which meta data may still name.
ZoneLinks checkZoneLinks(const StSample *zone, const VOK_Object *bank, const StSample *except);

// True when a bank whose group list leads to `group` would delete a group
// that meta data owns, `except` aside.
bool groupListHoldsHeld(const StSampleMutexGroup *group, const StSampleMutexGroup *except);

}  // namespace ownership

#endif

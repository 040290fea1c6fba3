#include "model/Ownership.h"

#include <algorithm>
#include <vector>

#include "host/ObjectArgs.h"
#include "model/StSampleBank.h"

namespace ownership {

bool ownsOrIs(const VOK_Object *holder, const VOK_Object *target) {
    // An explicit stack: a script may chain objects deeper than the call
    // stack goes. Links a script rewired may meet a node twice.
    vok::ModelLock lock;
    std::vector<const VOK_Object *> pending{holder};
    std::vector<const VOK_Object *> seen;
    auto push = [&pending](const VOK_Object *o) {
        if (o != nullptr) pending.push_back(o);
    };
    while (!pending.empty()) {
        const VOK_Object *o = pending.back();
        pending.pop_back();
        if (o == target) return true;
        if (std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
        seen.push_back(o);
        if (vok::isKindOf(o, VOK_CLASSID_VALUEOBJECT)) {
            // A box that owns its content passes the ownership on.
            const VOK_Value &cell = static_cast<const VOK_ValueObject *>(o)->value;
            if (cell.holdsObjectType() && cell.deleteMe != 0) push(cell.value.o);
        } else if (vok::isInstance<StEnvelope>(o)) {
            const auto *e = static_cast<const StEnvelope *>(o);
            if (e->metaDataOwned != 0) push(e->metaData);
        } else if (vok::isInstance<StADSR>(o)) {
            const auto *a = static_cast<const StADSR *>(o);
            for (const StEnvelope *stage : {a->envAttack, a->envSustain, a->envRelease}) push(stage);
        } else if (vok::isInstance<StSample>(o)) {
            const auto *z = static_cast<const StSample *>(o);
            for (const StADSR *adsr : {z->volADSR, z->panADSR, z->freqADSR}) push(adsr);
        } else if (vok::isInstance<StSampleBank>(o)) {
            const auto *b = static_cast<const StSampleBank *>(o);
            // The zones its deletion takes along, in its list or cut out.
            b->forEachSample([b, &push](const StSample *z) {
                if (z->parentBank == nullptr || z->parentBank == b) push(z);
            });
            LiveList<StSample>::forEach([b, &push](const StSample *z) {
                if (z->parentBank == b) push(z);
            });
        }
    }
    return false;
}

}  // namespace ownership

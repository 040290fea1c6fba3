/*
 * Unlinks a dying float array from the LFOs, then tells the player layer, under one lock.
 */
#include "model/ModelHooks.h"

#include "host/ModuleState.h"
#include "model/StLFO.h"

ModelHooks ModelHooks::installed;

void ModelHooks::floatArrayGone(const VOK_FloatArray *array) {
    vok::ModelLock lock;
    StLFO::tableGoing(array);
    if (installed.floatArrayGoing != nullptr) installed.floatArrayGoing(array);
}

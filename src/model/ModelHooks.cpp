#include "model/ModelHooks.h"

ModelHooks ModelHooks::installed;

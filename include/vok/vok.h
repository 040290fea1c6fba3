// The whole VOK contract.
#ifndef VOK_H
#define VOK_H

#include "vok/vok_types.h"
#include "vok/VOK_Object.h"
#include "vok/VOK_Value.h"
#include "vok/VOK_String.h"
#include "vok/VOK_Arrays.h"
#include "vok/VOK_Support.h"
#include "vok/VOK_Host.h"
#include "vok/vok_layout_checks.h"

#endif

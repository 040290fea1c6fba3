// Compile-time checks of the contract's memory layout. The 32-bit build is
// the host contract's exact layout; the 64-bit build widens pointers.
#ifndef VOK_LAYOUT_CHECKS_H
#define VOK_LAYOUT_CHECKS_H

#include "vok/VOK_Arrays.h"
#include "vok/VOK_Host.h"
#include "vok/VOK_Support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Each offset in this group is one pointer plus a fixed byte count, so the checks hold in both
// builds: the class ID lies at byte 4 with 4-byte pointers and at byte 8 with 8-byte ones.
static_assert(offsetof(VOK_Object, classId) == sizeof(void *), "class ID follows the interface pointer");
static_assert(offsetof(VOK_Object, validationTag) == sizeof(void *) + 4, "validationTag is the third word");
static_assert(offsetof(VOK_Object, poolHandle) == sizeof(void *) + 8, "pool handle is words four and five");
static_assert(offsetof(VOK_Host, kindOfTable) == sizeof(void *), "kindOfTable directly behind the interface pointer");
// Also rules out a field behind the table, since the pointer and the table's 65536 bytes account
// for the whole object.
static_assert(sizeof(VOK_Host) == sizeof(void *) + 65536, "kindOfTable is 256 x 256 bytes");

#if defined(__i386__)
// Pointer, class ID and tag take 12 bytes and the two-word pool handle 8; the field offsets of the
// derived classes below build on this 20.
static_assert(sizeof(VOK_Object) == 20, "header is 20 bytes");
static_assert(sizeof(VOK_Value) == 16, "value cell is 16 bytes");
static_assert(offsetof(VOK_ValueObject, value) == 20, "box cell follows the header");
static_assert(offsetof(VOK_FloatArray, maxElements) == 24, "capacity is word 6");
static_assert(offsetof(VOK_FloatArray, numElements) == 28, "element count is word 7");
static_assert(offsetof(VOK_FloatArray, elements) == 32, "element pointer is word 8");
static_assert(offsetof(VOK_IntArray, numElements) == 28, "element count is word 7");
static_assert(offsetof(VOK_IntArray, elements) == 32, "element pointer is word 8");
static_assert(offsetof(VOK_StringArray, elements) == 28, "string array pointer is word 7");
static_assert(offsetof(VOK_ValueArray, elements) == 28, "value array pointer is word 7");
// After the 20 header bytes come size, length, key, chars and reserved at 4 bytes each: 20 + 5 * 4
// = 40.
static_assert(sizeof(VOK_String) == 40, "string is ten words");
static_assert(offsetof(VOK_String, chars) == 32, "chars is word 8");
static_assert(sizeof(VOK_Slot) == 4 && sizeof(_vokmemptr) == 4, "slots are 32-bit words");
static_assert(sizeof(VOK_Host) == 4 + 65536, "host object: table pointer, then the table");
static_assert(vokBoxValueOffset<VOK_Integer>() == 20 && vokBoxValueOffset<VOK_Float>() == 20, "value is word 6");
// The lead word of the wide boxes sits at byte 20, so their value starts at 24.
static_assert(vokBoxValueOffset<VOK_Long>() == 24 && vokBoxValueOffset<VOK_Double>() == 24, "64-bit value after word 6");
static_assert(sizeof(VOK_Boolean) == 24 && sizeof(VOK_StreamBase) == 24, "header and one word");
static_assert(offsetof(VOK_Buffer, byteSize) == 24 && offsetof(VOK_Buffer, bytes) == 32, "buffer size and bytes");
static_assert(sizeof(VOK_Buffer) == 40, "buffer is ten words");
static_assert(offsetof(VOK_Event, words) == 36 && sizeof(VOK_Event) == 44, "event: cell and two words");
static_assert(offsetof(VOK_ListNode, next) == 36 && sizeof(VOK_ListNode) == 44, "list node: cell, next, word");
// 20 for the header, 16 for the cell and 2 * 4 for the nodes make 44; two embedded strings of 40
// bytes bring it to 124, so a change to VOK_String's size breaks this check too.
static_assert(offsetof(VOK_TreeNode, strings) == 44 && sizeof(VOK_TreeNode) == 124, "tree node: cell, nodes, strings");
static_assert(sizeof(VOK_List) == 28 && sizeof(VOK_Iterator) == 8, "list and iterator");
#else
static_assert(sizeof(VOK_Slot) == sizeof(void *) && sizeof(_vokmemptr) == sizeof(void *), "slots are pointer-sized");
#endif

#pragma GCC diagnostic pop

#endif

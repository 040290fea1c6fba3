// The access layer's members that build results: new objects and texts in a
// value cell, reflection tables as host arrays, byte copies between a stream
// and a buffer, and the class tests.
#include "host/ModuleState.h"

namespace {

using vok::host;

// A created object goes into the cell owned; a missing one as null.
void storeObject(VOK_Value *cell, VOK_Object *o) { cell->setObject(o, o != nullptr ? 1 : 0); }

template <typename A>
A *newArray(uint32_t classId) {
    // The cast relies on classId naming the class A. The host's answer is passed on unchecked, so
    // each caller tests for null before using the array.
    return static_cast<A *>(host->hostNewObjectByClassId(classId));
}

// Sizes an array to n elements and makes all of them count. Returns how
// many elements may be filled: 0 for n = 0 or a failed allocation.
template <typename A>
uint32_t sizeArray(A *a, uint32_t n) {
    if (n == 0 || a->vokArrayAlloc(n, 0, 0, 0) == 0) return 0;
    // The array may have been given more room than asked for, and all of it is made to count. With
    // n = 5 and maxElements = 8, numElements becomes 8 but 5 is returned, so callers fill only
    // what their table can supply; with maxElements = 3 the result is 3 and the fill stays inside
    // the array.
    a->numElements = a->maxElements;
    if (a->elements == nullptr) return 0;
    return n < a->numElements ? n : a->numElements;
}

// The two overloads let intTable read number tables and address tables with the same loop.
uint32_t wordOf(uint32_t v) { return v; }
// Addresses are copied as 32-bit words, the width of an IntArray element.
uint32_t wordOf(VOK_MethodAdr f) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f)); }

// An IntArray of the n words of a table; count and table are asked for
// only once the array exists.
template <typename Count, typename Table>
void intTable(VOK_Value *result, Count count, Table table, uint32_t mask = 0xFFFFFFFFu) {
    // Without an array the cell ends as a null object that owns nothing. With a count of 0 it
    // still gets an array, just an empty one, so a caller can tell the two cases apart.
    VOK_IntArray *a = newArray<VOK_IntArray>(VOK_CLASSID_INTARRAY);
    if (a != nullptr) {
        const uint32_t n = sizeArray(a, count());
        // The table is not asked for when there is nothing to fill. If it is null although n > 0,
        // the elements stay as the allocation left them.
        const auto *words = n > 0 ? table() : nullptr;
        if (words != nullptr)
            for (uint32_t i = 0; i < n; ++i) a->elements[i] = static_cast<int32_t>(wordOf(words[i]) & mask);
    }
    storeObject(result, a);
}

// A StringArray whose elements borrow the n texts of a table.
template <typename Count, typename Table>
void stringTable(VOK_Value *result, Count count, Table table) {
    // Only the String elements belong to the array; their characters stay in the class's table,
    // which must outlive the array.
    VOK_StringArray *a = newArray<VOK_StringArray>(VOK_CLASSID_STRINGARRAY);
    if (a != nullptr) {
        const uint32_t n = sizeArray(a, count());
        const char *const *texts = n > 0 ? table() : nullptr;
        if (texts != nullptr)
            for (uint32_t i = 0; i < n; ++i) a->elements[i].visit(texts[i]);
    }
    storeObject(result, a);
}

void fillInner(VOK_IntArray *e, uint32_t k, const uint32_t *types) {
    // With k = 0 sizeArray returns 0 and the inner array stays empty. A method whose row is null
    // still gets an array of k elements, left as allocated.
    const uint32_t n = sizeArray(e, k);
    if (types != nullptr)
        for (uint32_t p = 0; p < n; ++p) e->elements[p] = static_cast<int32_t>(types[p]);
}

void fillInner(VOK_StringArray *e, uint32_t k, const char *const *texts) {
    const uint32_t n = sizeArray(e, k);
    if (texts != nullptr)
        for (uint32_t p = 0; p < n; ++p) e->elements[p].visit(texts[p]);
}

// A ValueArray holding one owned inner array per method, filled from that
// method's row of a parameter table.
template <typename Inner, typename Row>
void parameterTable(VOK_Object *o, VOK_Value *result, uint32_t innerClassId, const char *message, const Row *rows) {
    VOK_ValueArray *a = newArray<VOK_ValueArray>(VOK_CLASSID_VALUEARRAY);
    const uint32_t n = o->vokMethodGetNum();
    // m can be smaller than n when the outer array could not be sized in full; the loop then
    // covers only the elements that exist.
    const uint32_t m = a != nullptr ? sizeArray(a, n) : 0;
    const uint32_t *counts = m > 0 ? o->vokMethodGetNumParameters() : nullptr;
    for (uint32_t i = 0; i < m; ++i) {
        Inner *e = newArray<Inner>(innerClassId);
        // A half-filled table is never handed out: the outer array is deleted and the caller sees
        // a null object. The message gives the index of the failed method and the number of
        // methods.
        if (e == nullptr) {
            host->printf(message, static_cast<int>(i), static_cast<int>(n));
            host->hostDeleteObject(a);
            result->setObject(nullptr, 0);
            return;
        }
        // The cell takes ownership before the filling starts, so from here on the inner array is
        // reached through the outer one and needs no cleanup of its own.
        a->elements[i].setObject(e, 1);
        // A class without a count table gets empty inner arrays, because a row cannot be read
        // without knowing its length.
        fillInner(e, counts != nullptr ? counts[i] : 0, rows != nullptr ? rows[i] : nullptr);
    }
    storeObject(result, a);
}

}  // namespace

// --- results in a value cell ---

void VOK_Object::_vokNewObject(VOK_Value *result) {
    // The test comes before the call: without a cell to own it, a new object would have no one to
    // delete it. The cell's former content is overwritten, not released.
    if (result != nullptr) storeObject(result, vokNewObject());
}

void VOK_Object::_vokArrayNew(VOK_Value *result) {
    if (result != nullptr) storeObject(result, vokArrayNew());
}

void VOK_Object::_vokNew(void *context, VOK_Value *result) {
    if (result != nullptr) storeObject(result, vokNew(context));
}

// --- text results ---

namespace {

// A new String borrowing text, owned by the cell.
void storeText(VOK_Value *result, const char *text) {
    // The cell owns the String but not the characters, so text must stay valid as long as the
    // String is in use. If the host gives no String, the cell has type string with a null pointer
    // and no ownership.
    VOK_String *s = static_cast<VOK_String *>(host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (s != nullptr) s->visit(text);
    result->initString(s, s != nullptr ? 1 : 0);
}

}  // namespace

void VOK_Object::_vokClassName(VOK_Value *result) {
    if (result != nullptr) storeText(result, vokClassName());
}

void VOK_Object::_vokMetaClassName(VOK_Value *result) {
    if (result != nullptr) storeText(result, vokMetaClassName());
}

// The key is handed on as it is; what an unknown key gives is up to vokMetaClassMemberGetName, and
// a null name is stored as a String without characters.
void VOK_Object::_vokMetaClassMemberGetName(uint32_t key, VOK_Value *result) {
    if (result != nullptr) storeText(result, vokMetaClassMemberGetName(key));
}

// --- table results ---

#define VOK_INT_TABLE(name, count, table, mask)                                                         \
    void VOK_Object::_##name(VOK_Value *result) {                                                       \
        if (result != nullptr) intTable(result, [this] { return count(); }, [this] { return table(); }, mask); \
    }
#define VOK_STRING_TABLE(name, count, table)                                                             \
    void VOK_Object::_##name(VOK_Value *result) {                                                        \
        if (result != nullptr) stringTable(result, [this] { return count(); }, [this] { return table(); }); \
    }

// The second argument names the method that gives the element count, the third the one that gives
// the words. A mask of 0xFFFFFFFF passes each word through unchanged.
VOK_INT_TABLE(vokMemberGetTypes, vokMemberGetNum, vokMemberGetTypes, 0xFFFFFFFFu)
// The top four bits of a member offset are flags, not offset.
VOK_INT_TABLE(vokMemberGetOffsets, vokMemberGetNum, vokMemberGetOffsets, 0x0FFFFFFFu)
VOK_INT_TABLE(vokMethodGetNumParameters, vokMethodGetNum, vokMethodGetNumParameters, 0xFFFFFFFFu)
VOK_INT_TABLE(vokMethodGetReturnTypes, vokMethodGetNum, vokMethodGetReturnTypes, 0xFFFFFFFFu)
VOK_INT_TABLE(vokMethodGetAdr, vokMethodGetNum, vokMethodGetAdr, 0xFFFFFFFFu)
VOK_INT_TABLE(vokConstantGetTypes, vokConstantGetNum, vokConstantGetTypes, 0xFFFFFFFFu)
VOK_STRING_TABLE(vokMemberGetNames, vokMemberGetNum, vokMemberGetNames)
VOK_STRING_TABLE(vokMemberGetObjectTypes, vokMemberGetNum, vokMemberGetObjectTypes)
VOK_STRING_TABLE(vokMethodGetNames, vokMethodGetNum, vokMethodGetNames)
VOK_STRING_TABLE(vokMethodGetReturnObjectTypes, vokMethodGetNum, vokMethodGetReturnObjectTypes)
VOK_STRING_TABLE(vokConstantGetNames, vokConstantGetNum, vokConstantGetNames)
#undef VOK_INT_TABLE
#undef VOK_STRING_TABLE

void VOK_Object::_vokMethodGetParameterTypes(VOK_Value *result) {
    if (result == nullptr) return;
    // The inner class and its class ID must agree, and the row type picks the matching fillInner
    // overload. The parameter table is fetched only when the class has methods.
    parameterTable<VOK_IntArray>(this, result, VOK_CLASSID_INTARRAY,
                                 "[---] vok_object_vokMethodGetParameterTypes: cannot allocate inner array %i/%i.\n",
                                 vokMethodGetNum() > 0 ? vokMethodGetParameterTypes() : nullptr);
}

void VOK_Object::_vokMethodGetParameterObjectTypes(VOK_Value *result) {
    if (result == nullptr) return;
    parameterTable<VOK_StringArray>(
        this, result, VOK_CLASSID_STRINGARRAY,
        "[---] vok_object_vokMethodGetParameterObjectTypes: cannot allocate inner array %i/%i.\n",
        vokMethodGetNum() > 0 ? vokMethodGetParameterObjectTypes() : nullptr);
}

void VOK_Object::_vokConstantGetValues(VOK_Value *result) {
    if (result == nullptr) return;
    VOK_ValueArray *a = newArray<VOK_ValueArray>(VOK_CLASSID_VALUEARRAY);
    const uint32_t k = vokConstantGetNum();
    const uint32_t n = a != nullptr ? sizeArray(a, k) : 0;
    // Types and values are parallel tables: entry i of one describes entry i of the other, so both
    // are needed before a cell can be set.
    const uint32_t *types = n > 0 ? vokConstantGetTypes() : nullptr;
    const uint32_t *values = n > 0 ? vokConstantGetValues().u32 : nullptr;
    if (types != nullptr && values != nullptr) {
        for (uint32_t i = 0; i < n; ++i) {
            VOK_Value &cell = a->elements[i];
            if (types[i] == VOK_TYPE_INT) {
                cell.setInt(static_cast<int32_t>(values[i]));
            } else if (types[i] == VOK_TYPE_FLOAT) {
                float f;
                // The table holds each constant as a raw 32-bit word. Copying the bytes keeps the
                // bit pattern, so 0x3F800000 becomes 1.0, where a cast would turn the number
                // itself into a float.
                __builtin_memcpy(&f, &values[i], sizeof f);
                cell.setFloat(f);
            } else {
                // Only int and float constants are carried over. Any other type leaves a null
                // object in its cell, so later constants keep their index.
                cell.setObject(nullptr, 0);
                host->printf("[---] vok_object_vokConstantGetValues(): constant %i has VOK_TYPE_OBJECT(%i) (not supported).\n",
                             static_cast<int>(i), static_cast<int>(types[i]));
            }
        }
    }
    storeObject(result, a);
}

// --- byte copies ---

int32_t VOK_Object::_vokStreamRead(VOK_Object *buffer, uint32_t count) {
    // The tests run in this order on purpose: the class is known to be a buffer before it is
    // resized, and a stream already at its end gives 0 after the buffer has been sized.
    if (!host->isKindOf(buffer, VOK_CLASSID_BUFFER) || buffer->vokArrayAlloc(count, 0, 0, 0) == 0 || vokStreamEOF() != 0)
        return 0;
    uint32_t copied = 0;
    while (copied < count) {
        buffer->vokStreamWriteI8(vokStreamReadI8());
        ++copied;
        // The end is tested after the byte has been stored and counted, so the byte that reaches
        // the end is part of the result. The count may therefore be smaller than the one asked
        // for.
        if (vokStreamEOF() != 0) break;
    }
    return static_cast<int32_t>(copied);
}

int32_t VOK_Object::_vokStreamWrite(VOK_Object *buffer, uint32_t count) {
    if (!host->isKindOf(buffer, VOK_CLASSID_BUFFER)) return 0;
    const uint32_t size = buffer->vokStreamGetSize();
    // Asking for 100 bytes of a 40-byte buffer writes 40.
    if (count > size) count = size;
    // Copying starts at the buffer's first byte, wherever its offset stood before; afterwards the
    // offset has moved by the bytes read.
    buffer->vokStreamSetOffset(0);
    if (vokStreamGetErrorCode() != 0) return 0;
    uint32_t copied = 0;
    while (copied < count) {
        vokStreamWriteI8(buffer->vokStreamReadI8());
        ++copied;
        // Checked after counting, so the result includes the byte after which the error showed.
        if (vokStreamGetErrorCode() != 0) break;
    }
    return static_cast<int32_t>(copied);
}

// --- class tests ---

uint32_t VOK_Object::_vokInstanceOf(VOK_Object *other) { return vokInstanceOf(other); }

uint32_t VOK_Object::_vokCanDeserializeClass(VOK_Object *stream) { return vokCanDeserializeClass(stream); }

// Reads a class name from the stream and tests it against this object's class name, then its meta
// class name. On a match the stream stays behind the name, ready for the object's data; otherwise
// it is moved back by the length of the name, so another class can be tried.
uint32_t VOK_Object::vokCanDeserializeClass(VOK_Object *stream) {
    if (stream == nullptr) return 0;
    VOK_String *name = static_cast<VOK_String *>(host->hostNewPooledObjectByClassId(VOK_CLASSID_STRING, 0));
    if (name == nullptr) return 0;
    stream->vokStreamReadString(name, 64);
    const char *className = vokClassName();
    // compare gives 1 for equal, unlike strcmp, and a class without a name never matches.
    bool match = className != nullptr && name->compare(className) == 1;
    if (!match) {
        const char *metaClassName = vokMetaClassName();
        match = metaClassName != nullptr && name->compare(metaClassName) == 1;
    }
    if (match) {
        host->hostDeleteObject(name);
        return 1;
    }
    const uint32_t back = name->length < 0x7FFFFFFFu ? name->length : 0x7FFFFFFFu;
    // The length counts the terminator, so a five-letter name moves the stream back by 6. The cap
    // above keeps the value within int32_t before it is negated.
    stream->vokStreamSeek(-static_cast<int32_t>(back), 1);
    host->hostDeleteObject(name);
    return 0;
}

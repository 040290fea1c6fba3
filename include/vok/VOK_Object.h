// VOK_Object: the header and the 201-operation interface every script object
// and every host object shares. The slot number of each operation is its
// position in the contract; declarations below keep that order.
//
// Both sides of the contract compile the default implementations
// (vok/VOK_ObjectDefaults.inl) into their own binary; each side supplies
// vokContractHost() so the defaults can reach its host interface.
#ifndef VOK_OBJECT_H
#define VOK_OBJECT_H

#include "vok/VOK_Access.h"
#include "vok/vok_types.h"

// Declared but not included: VOK_Host.h includes this header, so including it here would make a
// cycle. A pointer is enough for vokContractHost below; code that calls a host operation has to
// include VOK_Host.h itself.
class VOK_Host;

// The host interface the defaults of this side use (module: the host handed
// to VOK_Init; host: the host itself).
VOK_Host *vokContractHost();

// Holds a place in the virtual table, so that the operations declared after it keep their
// positions. g and n only make the name unique and are not the slot number: VOK_RESERVED_SLOT(0,
// 25) stands at slot 27. Removing one would move every later operation up by one and break
// binaries built with the old order. The macro declares without a body, so each side must have the
// definitions linked in.
#define VOK_RESERVED_SLOT(g, n) virtual void vtable_entry_##g##_##n##_reserved();

// Callers in another binary reach the virtual operations by table position, so order and
// signatures are a binary contract: an override replaces the entry in place, while a new virtual
// in the middle shifts all that follow. Derived classes append behind slot 200, as VOK_Envelope
// does with 201. The slot numbers count the destructor once; under the Itanium C++ ABI it fills
// two table entries, so physical indexes after it are one higher. The access-layer members and the
// other helpers are non-virtual and take no slot.
class VOK_EXPORT VOK_Object {
public:
    // Header after the interface pointer.
    uint32_t classId;        // written by the host into a template, copied into instances
    // Sits at byte 8 with 4-byte pointers and at byte 12 with 8-byte ones. The tag can tell a
    // destroyed object only while its memory is still readable and not reused, so it is no
    // substitute for tracking ownership.
    uint32_t validationTag;  // VOK_TAG_ALIVE while alive, VOK_TAG_DESTROYED after
    // Test the first word, not the second, to tell a pooled object from one on the heap. The pair
    // starts at byte 12 with 4-byte pointers and at byte 16 with 8-byte ones, and ends the header.
    uint32_t poolHandle[2];  // nonzero first word: the object lives in a host pool slot

    // Being static, it adds nothing to the object, so the header size checked below stays the
    // same. This is only a declaration; each binary needs one definition of it.
    static uint32_t object_counter;  // live objects built on this side

    // Takes no class ID, because the ID reaches an instance by copying from the template. The
    // class's operator new is noexcept, so when it returns null the new-expression skips this
    // constructor and yields null; callers must test the pointer before use.
    VOK_Object();
    // A memberwise copy would carry over the pool handle and make the copy look as if it lived in
    // a slot that belongs to the source. Contents are copied through vokCopy or vokOperatorAssign
    // instead.
    VOK_Object(const VOK_Object &) = delete;
    // Assignment would overwrite the target's own class ID, tag and pool handle. Derived classes
    // lose their implicit assignment as well, so a VOK_Envelope has to be copied member by member.
    VOK_Object &operator=(const VOK_Object &) = delete;

    // Object storage: plain heap, null when out of memory.
    static void *operator new(size_t size) noexcept;
    // Builds an object in memory the caller already has. The declaration is needed because the
    // one-argument form in this class hides the global placement form. The memory must be large
    // enough and suitably aligned for the complete derived class, not just for this header.
    static void *operator new(size_t size, void *where) noexcept;
    // The destructor is virtual, so a delete through a base pointer uses the operator delete found
    // from the object's own class. That lets an object's heap memory go back through the code of
    // the side that defined its class, even when the other side deletes it.
    static void operator delete(void *object) noexcept;
    // Pairs with the placement operator new: the compiler calls it only when a constructor throws
    // during such a new-expression. An ordinary delete never picks it, so an object in
    // caller-owned memory is ended by calling its destructor directly.
    static void operator delete(void *object, void *where) noexcept;

    // Non-virtual helpers of the contract.
    VOK_Object *vokNew(void *context);
    // Has no entry in the access lists, unlike vokNew, so there is neither a vok_object_ function
    // nor an underscore member for it.
    VOK_Object *vokNewPooled(void *context, uint32_t priority);
    // Non-virtual, so a derived class cannot change the answer through the table;
    // vokMetaClassInstanceOf at slot 192 is the overridable test. Calling this through a null
    // pointer is undefined, whereas the access list gives 0 as the result for a null object.
    uint32_t vokInstanceOf(VOK_Object *other);
    // Reads a class name from the stream: 1 when it names this object's
    // class (or meta class), else the stream is moved back over it.
    uint32_t vokCanDeserializeClass(VOK_Object *stream);

    // The access layer (vok/VOK_Access.h), member forms.
    VOK_ACCESS_OPERATIONS(VOK_ACCESS_DECLARE_MEMBER)

    /*   0 */ virtual ~VOK_Object();
    /*   1 */ virtual uint32_t vokQueryInterfaces();
    /*   2 */ virtual const char *vokClassName();
    /*   3 */ virtual VOK_Object *vokNewObject();
    /*   4 */ virtual uint32_t vokMemberGetNum();
    /*   5 */ virtual const char *const *vokMemberGetNames();
    /*   6 */ virtual const uint32_t *vokMemberGetTypes();
    /*   7 */ virtual const char *const *vokMemberGetObjectTypes();
    /*   8 */ virtual const uint32_t *vokMemberGetOffsets();
    /*   9 */ virtual uint32_t vokMethodGetNum();
    /*  10 */ virtual const char *const *vokMethodGetNames();
    /*  11 */ virtual const uint32_t *vokMethodGetNumParameters();
    /*  12 */ virtual const uint32_t *const *vokMethodGetParameterTypes();
    /*  13 */ virtual const char *const *const *vokMethodGetParameterObjectTypes();
    /*  14 */ virtual const uint32_t *vokMethodGetReturnTypes();
    /*  15 */ virtual const char *const *vokMethodGetReturnObjectTypes();
    /*  16 */ virtual const VOK_MethodAdr *vokMethodGetAdr();
    /*  17 */ virtual uint32_t vokConstantGetNum();
    /*  18 */ virtual const char *const *vokConstantGetNames();
    /*  19 */ virtual const uint32_t *vokConstantGetTypes();
    /*  20 */ virtual _vokmemptr vokConstantGetValues();
    /*  21 */ virtual void vokFinalizeObject(void *context);
    /*  22 */ virtual void vokGetConstantStringList(VOK_String *list);
    /*  23 */ virtual uint32_t vokIsComposite();
    /*  24 */ virtual uint32_t vokPoolGetSize();
    /*  25 */ virtual void vokPoolInit(VOK_Object *object);
    /*  26 */ virtual uint32_t vokPoolGetPriority();
    /* 27-33 */
    VOK_RESERVED_SLOT(0, 25) VOK_RESERVED_SLOT(0, 26) VOK_RESERVED_SLOT(0, 27) VOK_RESERVED_SLOT(0, 28)
    VOK_RESERVED_SLOT(0, 29) VOK_RESERVED_SLOT(0, 30) VOK_RESERVED_SLOT(0, 31)
    /*  34 */ virtual uint32_t vokCopy(VOK_Object *other);
    /*  35 */ virtual uint32_t vokEquals(VOK_Object *other);
    /*  36 */ virtual void vokOperator(int32_t command, VOK_Object *other, VOK_Value *result);
    /*  37 */ virtual void vokOperatorInit(void *context, VOK_Object *other);
    /*  38 */ virtual void vokOperatorAssign(VOK_Object *other);
    /*  39 */ virtual void vokOperatorAdd(VOK_Object *other);
    /*  40 */ virtual void vokOperatorSub(VOK_Object *other);
    /*  41 */ virtual void vokOperatorMul(VOK_Object *other);
    /*  42 */ virtual void vokOperatorDiv(VOK_Object *other);
    /*  43 */ virtual void vokOperatorClamp(VOK_Object *min, VOK_Object *max);
    /*  44 */ virtual void vokOperatorWrap(VOK_Object *min, VOK_Object *max);
    /*  45 */ virtual uint32_t vokScanI(int32_t *out);
    /*  46 */ virtual uint32_t vokScanF32(float *out);
    /*  47 */ virtual uint32_t vokScanF64(double *out);
    /*  48 */ virtual uint32_t vokToString(VOK_String *out) const;
    /*  49 */ virtual uint32_t vokScanI64(int64_t *out);
    /*  50 */ virtual void vokOperatorI(int32_t command, int32_t value, VOK_Value *result);
    /*  51 */ virtual void vokOperatorF32(int32_t command, float value, VOK_Value *result);
    /*  52 */ virtual void vokOperatorF64(int32_t command, double value, VOK_Value *result);
    /*  53 */ virtual void vokValueOfI(int32_t value);
    /*  54 */ virtual void vokValueOfF32(float value);
    /*  55 */ virtual void vokValueOfF64(double value);
    /*  56 */ virtual uint32_t vokOperatorPriority();
    /*  57 */ virtual void vokValueOfI64(int64_t value);
    /*  58 */ virtual int32_t vokTensorRank();
    /* 59-64 */
    VOK_RESERVED_SLOT(1, 26) VOK_RESERVED_SLOT(1, 27) VOK_RESERVED_SLOT(1, 28)
    VOK_RESERVED_SLOT(1, 29) VOK_RESERVED_SLOT(1, 30) VOK_RESERVED_SLOT(1, 31)
    /*  65 */ virtual uint32_t vokIsStream();
    /*  66 */ virtual void vokStreamClose();
    /*  67 */ virtual uint32_t vokStreamOpenLocal(const char *name, uint32_t access);
    /*  68 */ virtual uint32_t vokStreamOpenLogic(const char *name);
    /*  69 */ virtual uint32_t vokStreamGetByteOrder();
    /*  70 */ virtual void vokStreamSetByteOrder(uint32_t order);
    /*  71 */ virtual uint32_t vokStreamEOF();
    /*  72 */ virtual void vokStreamSeek(int32_t offset, uint32_t mode);
    /*  73 */ virtual uint32_t vokStreamGetOffset();
    /*  74 */ virtual void vokStreamSetOffset(uint32_t offset);
    /*  75 */ virtual uint32_t vokStreamGetSize();
    /*  76 */ virtual int32_t vokStreamRead(void *bytes, uint32_t len);
    /*  77 */ virtual uint8_t vokStreamReadI8();
    /*  78 */ virtual uint16_t vokStreamReadI16();
    /*  79 */ virtual uint32_t vokStreamReadI32();
    /*  80 */ virtual float vokStreamReadF32();
    /*  81 */ virtual void vokStreamReadObject(VOK_Object *object);
    /*  82 */ virtual int32_t vokStreamReadString(VOK_String *out, uint32_t maxLen);
    /*  83 */ virtual int32_t vokStreamReadBuffer(VOK_Buffer *buffer, uint32_t a, uint32_t b, uint32_t c);
    /*  84 */ virtual int32_t vokStreamReadLine(VOK_String *out, uint32_t maxLen);
    /*  85 */ virtual int32_t vokStreamWrite(const void *bytes, uint32_t len);
    /*  86 */ virtual void vokStreamWriteI8(uint8_t value);
    /*  87 */ virtual void vokStreamWriteI16(uint16_t value);
    /*  88 */ virtual void vokStreamWriteI32(int32_t value);
    /*  89 */ virtual void vokStreamWriteF32(float value);
    /*  90 */ virtual void vokStreamWriteObject(VOK_Object *object);
    /*  91 */ virtual int32_t vokStreamWriteString(VOK_String *text, uint32_t a, uint32_t b);
    /*  92 */ virtual int32_t vokStreamWriteBuffer(VOK_Buffer *buffer, uint32_t a, uint32_t b);
    /*  93 */ virtual int32_t vokStreamGetErrorCode();
    /*  94 */ virtual void vokStreamGetErrorStringByCode(int32_t code, VOK_Value *result);
    /*  95 */ virtual double vokStreamReadF64();
    /*  96 */ virtual void vokStreamWriteF64(double value);
    /*  97 */ virtual uint64_t vokStreamReadI64();
    /*  98 */ virtual void vokStreamWriteI64(int64_t value);
    /* 99-111 */
    VOK_RESERVED_SLOT(2, 35) VOK_RESERVED_SLOT(2, 36) VOK_RESERVED_SLOT(2, 37) VOK_RESERVED_SLOT(2, 38)
    VOK_RESERVED_SLOT(2, 39) VOK_RESERVED_SLOT(2, 40) VOK_RESERVED_SLOT(2, 41) VOK_RESERVED_SLOT(2, 42)
    VOK_RESERVED_SLOT(2, 43) VOK_RESERVED_SLOT(2, 44) VOK_RESERVED_SLOT(2, 45) VOK_RESERVED_SLOT(2, 46)
    VOK_RESERVED_SLOT(2, 47)
    /* 112 */ virtual void vokSerializeClassName(VOK_Object *stream);
    /* 113 */ virtual void vokSerialize(VOK_Object *stream, uint32_t flags);
    /* 114 */ virtual uint32_t vokDeserialize(VOK_Object *stream, uint32_t flags);
    /* 115-127 */
    VOK_RESERVED_SLOT(3, 3) VOK_RESERVED_SLOT(3, 4) VOK_RESERVED_SLOT(3, 5) VOK_RESERVED_SLOT(3, 6)
    VOK_RESERVED_SLOT(3, 7) VOK_RESERVED_SLOT(3, 8) VOK_RESERVED_SLOT(3, 9) VOK_RESERVED_SLOT(3, 10)
    VOK_RESERVED_SLOT(3, 11) VOK_RESERVED_SLOT(3, 12) VOK_RESERVED_SLOT(3, 13) VOK_RESERVED_SLOT(3, 14)
    VOK_RESERVED_SLOT(3, 15)
    /* 128 */ virtual uint32_t vokIteratorInit(VOK_Iterator *iterator) const;
    /* 129-143 */
    VOK_RESERVED_SLOT(4, 1) VOK_RESERVED_SLOT(4, 2) VOK_RESERVED_SLOT(4, 3) VOK_RESERVED_SLOT(4, 4)
    VOK_RESERVED_SLOT(4, 5) VOK_RESERVED_SLOT(4, 6) VOK_RESERVED_SLOT(4, 7) VOK_RESERVED_SLOT(4, 8)
    VOK_RESERVED_SLOT(4, 9) VOK_RESERVED_SLOT(4, 10) VOK_RESERVED_SLOT(4, 11) VOK_RESERVED_SLOT(4, 12)
    VOK_RESERVED_SLOT(4, 13) VOK_RESERVED_SLOT(4, 14) VOK_RESERVED_SLOT(4, 15)
    /* 144 */ virtual VOK_Object *vokArrayNew();
    /* 145 */ virtual uint32_t vokArrayAlloc(uint32_t n, uint32_t a, uint32_t b, uint32_t c);
    /* 146 */ virtual uint32_t vokArrayRealloc(uint32_t n, uint32_t a, uint32_t b, uint32_t c);
    /* 147 */ virtual uint32_t vokArrayGetNumElements();
    /* 148 */ virtual uint32_t vokArrayGetMaxElements();
    /* 149 */ virtual void vokArrayCopySize(VOK_Object *other);
    /* 150 */ virtual void vokArraySet(void *context, uint32_t index, VOK_Value *value);
    /* 151 */ virtual void vokArrayGet(void *context, uint32_t index, VOK_Value *result);
    /* 152 */ virtual uint32_t vokArrayGetWidth();
    /* 153 */ virtual uint32_t vokArrayGetHeight();
    /* 154 */ virtual uint32_t vokArrayGetElementType();
    /* 155 */ virtual uint32_t vokArrayGetElementByteSize();
    /* 156 */ virtual uint32_t vokArrayGetStride();
    /* 157 */ virtual void *vokArrayGetPointer();
    /* 158 */ virtual void vokArraySetWidth(uint32_t width);
    /* 159 */ virtual void vokArraySetTemplate(VOK_Object *object);
    /* 160 */ virtual void vokArrayGetDeref(void *context, uint32_t index, VOK_Value *result);
    /* 161-175 */
    VOK_RESERVED_SLOT(5, 17) VOK_RESERVED_SLOT(5, 18) VOK_RESERVED_SLOT(5, 19) VOK_RESERVED_SLOT(5, 20)
    VOK_RESERVED_SLOT(5, 21) VOK_RESERVED_SLOT(5, 22) VOK_RESERVED_SLOT(5, 23) VOK_RESERVED_SLOT(5, 24)
    VOK_RESERVED_SLOT(5, 25) VOK_RESERVED_SLOT(5, 26) VOK_RESERVED_SLOT(5, 27) VOK_RESERVED_SLOT(5, 28)
    VOK_RESERVED_SLOT(5, 29) VOK_RESERVED_SLOT(5, 30) VOK_RESERVED_SLOT(5, 31)
    /* 176 */ virtual void vokHashSet(void *context, VOK_String *key, VOK_Value *value);
    /* 177 */ virtual void vokHashGet(void *context, VOK_String *key, VOK_Value *result);
    /* 178 */ virtual void vokHashGetDeref(void *context, VOK_String *key, VOK_Value *result);
    /* 179-183 */
    VOK_RESERVED_SLOT(5, 35) VOK_RESERVED_SLOT(5, 36) VOK_RESERVED_SLOT(5, 37) VOK_RESERVED_SLOT(5, 38)
    VOK_RESERVED_SLOT(5, 39)
    /* 184 */ virtual const char *vokMetaClassName();
    /* 185 */ virtual uint32_t vokMetaClassMemberGetNum();
    /* 186 */ virtual uint32_t vokMetaClassMemberGetAccessKeyByIndex(uint32_t index);
    /* 187 */ virtual uint32_t vokMetaClassMemberGetAccessKeyByName(const char *name);
    /* 188 */ virtual uint32_t vokMetaClassMemberGetType(uint32_t key);
    /* 189 */ virtual const char *vokMetaClassMemberGetName(uint32_t key);
    /* 190 */ virtual void vokMetaClassMemberSet(uint32_t key, VOK_Value *value);
    /* 191 */ virtual void vokMetaClassMemberGet(uint32_t key, VOK_Value *result);
    /* 192 */ virtual int32_t vokMetaClassInstanceOf(VOK_Object *object);
    /* 193-198 */
    VOK_RESERVED_SLOT(6, 10) VOK_RESERVED_SLOT(6, 11) VOK_RESERVED_SLOT(6, 12)
    VOK_RESERVED_SLOT(6, 13) VOK_RESERVED_SLOT(6, 14) VOK_RESERVED_SLOT(6, 15)
    /* 199 */ virtual void vokRegisterSignal(uint32_t id, void (*function)());
    /* 200 */ virtual void vokGetSignalStringList(VOK_String *list);

private:
    // Private, so derived classes cannot call it, and non-virtual, so it takes no place after slot
    // 200 and leaves 201 free for them. It has no result cell, in contrast to vokOperator.
    void runOperatorCommand(int32_t command, VOK_Object *other);
};

#undef VOK_RESERVED_SLOT

#if defined(__i386__)
// Interface pointer 4, class ID 4, tag 4 and pool handle 8 bytes make 20. Derived layouts build on
// this: the first member word of VOK_Envelope lies at 20 and its second at 24, as asserted there.
static_assert(sizeof(VOK_Object) == 20, "object header is five 32-bit words");
#else
// With 8-byte pointers this is 8 + 16 = 24, a multiple of the pointer's alignment, so no padding
// follows. One more 32-bit member would give 28, rounded up to 32, and fail here.
static_assert(sizeof(VOK_Object) == sizeof(void *) + 16, "interface pointer, then four 32-bit words");
#endif

#endif

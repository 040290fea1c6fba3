// Support classes of the contract: events, list and tree nodes, lists,
// streams and buffers, number boxes and iterators. The module declares and
// exports them (its own code uses none of them); hosts keep objects of the
// same layout and read or write the fields named here.
//
// Copies never take ownership: a copied cell does not own its content and a
// copied node links to no other node.
#ifndef VOK_SUPPORT_H
#define VOK_SUPPORT_H

#include <cstddef>

#include "vok/VOK_String.h"
#include "vok/VOK_Value.h"

// An event (class ID 13): a cell and two words.
class VOK_EXPORT VOK_Event : public VOK_Object {
public:
    VOK_Value value;
    uint32_t words[2];

    VOK_Event();
    VOK_Event(const VOK_Event &other);
    VOK_Event &operator=(const VOK_Event &other);
    ~VOK_Event() override;
};

// A node of a singly linked list (class ID 15). It owns the rest of the
// list and its cell's content.
class VOK_EXPORT VOK_ListNode : public VOK_Object {
public:
    VOK_Value value;
    VOK_ListNode *next;
    uint32_t word;

    VOK_ListNode();
    VOK_ListNode(const VOK_ListNode &other);
    VOK_ListNode &operator=(const VOK_ListNode &other);
    ~VOK_ListNode() override;
};

// A node of a binary tree (class ID 16). It owns both subtrees and its
// cell's content.
class VOK_EXPORT VOK_TreeNode : public VOK_Object {
public:
    VOK_Value value;
    VOK_TreeNode *nodes[2];
    VOK_String strings[2];

    VOK_TreeNode();
    VOK_TreeNode(const VOK_TreeNode &other);
    VOK_TreeNode &operator=(const VOK_TreeNode &other);
    ~VOK_TreeNode() override;
};

class VOK_EXPORT VOK_List : public VOK_Object {
public:
    uint32_t words[2];

    VOK_List();
    VOK_List(const VOK_List &other);
    VOK_List &operator=(const VOK_List &other);
    ~VOK_List() override;
};

class VOK_EXPORT VOK_StreamBase : public VOK_Object {
public:
    uint32_t word;

    VOK_StreamBase();
    VOK_StreamBase(const VOK_StreamBase &other);
    VOK_StreamBase &operator=(const VOK_StreamBase &other);
    ~VOK_StreamBase() override;
};

// A byte buffer (class ID 31), described to array readers as one row of
// bytes.
class VOK_EXPORT VOK_Buffer : public VOK_StreamBase {
public:
    uint32_t byteSize;
    uint32_t word;
    uint8_t *bytes;
    uint32_t lastWord;

    VOK_Buffer();
    VOK_Buffer(const VOK_Buffer &other);
    VOK_Buffer &operator=(const VOK_Buffer &other);
    ~VOK_Buffer() override;

    uint32_t vokArrayGetWidth() override;
    uint32_t vokArrayGetHeight() override;
    uint32_t vokArrayGetElementType() override;
    uint32_t vokArrayGetElementByteSize() override;
    uint32_t vokArrayGetStride() override;
    void *vokArrayGetPointer() override;

    using VOK_Object::vokArrayGet;
    using VOK_Object::vokArraySet;
    void vokArraySet(uint32_t index, VOK_Value *value);   // nothing
    void vokArrayGet(uint32_t index, VOK_Value *result);  // a void cell
};

// Number boxes: one value after the header; the 64-bit ones after one more
// word. Boxes of classes 4, 5, 10 and 11 are what the value cell's
// conversions and the access layer's scan operations write and read.
#define VOK_NUMBER_BOXES(X)               \
    X(VOK_Boolean, uint32_t, false)       \
    X(VOK_Byte, int32_t, false)           \
    X(VOK_Short, int32_t, false)          \
    X(VOK_Integer, int32_t, false)        \
    X(VOK_UnsignedByte, uint32_t, false)  \
    X(VOK_UnsignedShort, uint32_t, false) \
    X(VOK_UnsignedInteger, uint32_t, false) \
    X(VOK_Float, float, false)            \
    X(VOK_Long, int64_t, true)            \
    X(VOK_Double, double, true)

#define VOK_DECLARE_NUMBER_BOX(Name, T, wide)     \
    class VOK_EXPORT Name : public VOK_Object {   \
    public:                                       \
        VOK_NUMBER_BOX_LEAD_##wide                \
        T value;                                  \
        Name();                                   \
        Name(const Name &other);                  \
        Name &operator=(const Name &other);       \
        ~Name() override;                         \
    };
#define VOK_NUMBER_BOX_LEAD_false
#define VOK_NUMBER_BOX_LEAD_true uint32_t word = 0;
VOK_NUMBER_BOXES(VOK_DECLARE_NUMBER_BOX)
#undef VOK_DECLARE_NUMBER_BOX
#undef VOK_NUMBER_BOX_LEAD_false
#undef VOK_NUMBER_BOX_LEAD_true

// Where a box of class Box keeps its value, from the start of the object.
template <typename Box>
constexpr size_t vokBoxValueOffset() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Box, value);
#pragma GCC diagnostic pop
}

// An iterator: an interface object of its own with one word.
class VOK_EXPORT VOK_Iterator {
public:
    uint32_t word;

    VOK_Iterator();
    VOK_Iterator(const VOK_Iterator &other);
    VOK_Iterator &operator=(const VOK_Iterator &other);
    virtual ~VOK_Iterator();
    virtual void getNext(VOK_Value *cell);  // a void cell
    virtual void begin();
    virtual void end();
};

#endif

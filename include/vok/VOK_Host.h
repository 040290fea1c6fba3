// VOK_Host: the host's service interface. Its first word points to a table
// of 110 operations (entry 0 the destructor); the positions of the
// operations a module calls are fixed. Directly behind the interface pointer
// the host object holds kindOfTable.
#ifndef VOK_HOST_H
#define VOK_HOST_H

#include "vok/VOK_Object.h"

#define VOK_HOST_RESERVED(n) virtual void hostReserved##n() {}

class VOK_EXPORT VOK_Host {
public:
    // Row a, column b nonzero: an object of class a is an instance of class b.
    uint8_t kindOfTable[VOK_NUM_CLASSIDS][VOK_NUM_CLASSIDS];

    // Formats like printf and hands the text to hostPrint. A null format
    // prints nothing; output beyond 131071 characters is cut.
    enum { PRINTF_MAX_CHARS = 131071 };
    void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Kind-of test: a null object is never of any class.
    bool isKindOf(const VOK_Object *object, uint32_t classId) const;

    /*   0 */ virtual ~VOK_Host() {}
    /*   1 */ VOK_HOST_RESERVED(1)
    /*   2 */ virtual uint32_t hostRegisterClass(VOK_Object *classTemplate, uint32_t flag) = 0;
    /*   3 */ virtual VOK_Object *hostNewObjectByName(void *context, const char *className) = 0;
    /*   4 */ virtual VOK_Object *hostNewObjectByClassId(uint32_t classId) = 0;
    /*   5 */ virtual void hostDeleteObject(VOK_Object *object) = 0;
    /* 6-9 */ VOK_HOST_RESERVED(6) VOK_HOST_RESERVED(7) VOK_HOST_RESERVED(8) VOK_HOST_RESERVED(9)
    /*  10 */ virtual VOK_Object *hostNewPooledObjectByClassId(uint32_t classId, uint32_t priority) = 0;
    /* 11-17 */
    VOK_HOST_RESERVED(11) VOK_HOST_RESERVED(12) VOK_HOST_RESERVED(13) VOK_HOST_RESERVED(14)
    VOK_HOST_RESERVED(15) VOK_HOST_RESERVED(16) VOK_HOST_RESERVED(17)
    /*  18 */ virtual void hostPrint(const char *text) = 0;
    /* 19-53 */
    VOK_HOST_RESERVED(19) VOK_HOST_RESERVED(20) VOK_HOST_RESERVED(21) VOK_HOST_RESERVED(22)
    VOK_HOST_RESERVED(23) VOK_HOST_RESERVED(24) VOK_HOST_RESERVED(25) VOK_HOST_RESERVED(26)
    VOK_HOST_RESERVED(27) VOK_HOST_RESERVED(28) VOK_HOST_RESERVED(29) VOK_HOST_RESERVED(30)
    VOK_HOST_RESERVED(31) VOK_HOST_RESERVED(32) VOK_HOST_RESERVED(33) VOK_HOST_RESERVED(34)
    VOK_HOST_RESERVED(35) VOK_HOST_RESERVED(36) VOK_HOST_RESERVED(37) VOK_HOST_RESERVED(38)
    VOK_HOST_RESERVED(39) VOK_HOST_RESERVED(40) VOK_HOST_RESERVED(41) VOK_HOST_RESERVED(42)
    VOK_HOST_RESERVED(43) VOK_HOST_RESERVED(44) VOK_HOST_RESERVED(45) VOK_HOST_RESERVED(46)
    VOK_HOST_RESERVED(47) VOK_HOST_RESERVED(48) VOK_HOST_RESERVED(49) VOK_HOST_RESERVED(50)
    VOK_HOST_RESERVED(51) VOK_HOST_RESERVED(52) VOK_HOST_RESERVED(53)
    /*  54 */ virtual void *hostNewException(uint32_t typeId, const char *message, const char *file, uint32_t line) = 0;
    /* 55-81 */
    VOK_HOST_RESERVED(55) VOK_HOST_RESERVED(56) VOK_HOST_RESERVED(57) VOK_HOST_RESERVED(58)
    VOK_HOST_RESERVED(59) VOK_HOST_RESERVED(60) VOK_HOST_RESERVED(61) VOK_HOST_RESERVED(62)
    VOK_HOST_RESERVED(63) VOK_HOST_RESERVED(64) VOK_HOST_RESERVED(65) VOK_HOST_RESERVED(66)
    VOK_HOST_RESERVED(67) VOK_HOST_RESERVED(68) VOK_HOST_RESERVED(69) VOK_HOST_RESERVED(70)
    VOK_HOST_RESERVED(71) VOK_HOST_RESERVED(72) VOK_HOST_RESERVED(73) VOK_HOST_RESERVED(74)
    VOK_HOST_RESERVED(75) VOK_HOST_RESERVED(76) VOK_HOST_RESERVED(77) VOK_HOST_RESERVED(78)
    VOK_HOST_RESERVED(79) VOK_HOST_RESERVED(80) VOK_HOST_RESERVED(81)
    /*  82 */ virtual uint32_t hostGetExceptionTypeByName(const char *name) = 0;
    /*  83 */ virtual void hostRaiseException(void *exception) = 0;
    /* 84-99 */
    VOK_HOST_RESERVED(84) VOK_HOST_RESERVED(85) VOK_HOST_RESERVED(86) VOK_HOST_RESERVED(87)
    VOK_HOST_RESERVED(88) VOK_HOST_RESERVED(89) VOK_HOST_RESERVED(90) VOK_HOST_RESERVED(91)
    VOK_HOST_RESERVED(92) VOK_HOST_RESERVED(93) VOK_HOST_RESERVED(94) VOK_HOST_RESERVED(95)
    VOK_HOST_RESERVED(96) VOK_HOST_RESERVED(97) VOK_HOST_RESERVED(98) VOK_HOST_RESERVED(99)
    /* 100 */ virtual void *hostNewMutex() = 0;
    /* 101 */ virtual void hostDestroyMutex(void *mutex) = 0;
    /* 102 */ VOK_HOST_RESERVED(102)
    /* 103 */ virtual void hostLockMutex(void *mutex) = 0;
    /* 104 */ virtual void hostUnlockMutex(void *mutex) = 0;
    /* 105-109 */
    VOK_HOST_RESERVED(105) VOK_HOST_RESERVED(106) VOK_HOST_RESERVED(107) VOK_HOST_RESERVED(108)
    VOK_HOST_RESERVED(109)

protected:
    VOK_Host() : kindOfTable{} {}
};

#undef VOK_HOST_RESERVED

inline bool VOK_Host::isKindOf(const VOK_Object *object, uint32_t classId) const {
    return object != nullptr && object->classId < VOK_NUM_CLASSIDS && classId < VOK_NUM_CLASSIDS &&
           kindOfTable[object->classId][classId] != 0;
}

#endif

// VOK_ListNode: a cell and the rest of the list, both owned by the node.
#include "host/ModuleState.h"

VOK_ListNode::VOK_ListNode() : next(nullptr), word(0) {
    classId = VOK_CLASSID_LISTNODE;
    value.type = VOK_TYPE_VOID;
}

VOK_ListNode::VOK_ListNode(const VOK_ListNode &other) : VOK_Object(), value(other.value), next(nullptr), word(other.word) {
    classId = VOK_CLASSID_LISTNODE;
    value.deleteMe = 0;
}

VOK_ListNode &VOK_ListNode::operator=(const VOK_ListNode &other) {
    if (&other != this) {
        value.unset();
        value = other.value;
        value.deleteMe = 0;
        word = other.word;
    }
    return *this;
}

VOK_ListNode::~VOK_ListNode() {
    // The rest of the list goes node by node, each one unlinked before it is
    // deleted, so a long list does not recurse and a ring ends here.
    VOK_ListNode *node = next;
    next = nullptr;
    while (node != nullptr && node != this) {
        VOK_ListNode *following = node->next;
        node->next = nullptr;
        vok::host->hostDeleteObject(node);
        node = following;
    }
    value.unset();
}

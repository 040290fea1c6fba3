// VOK_TreeNode: a cell, two owned subtrees and two strings.
#include "host/ModuleState.h"

VOK_TreeNode::VOK_TreeNode() : nodes{nullptr, nullptr} {
    classId = VOK_CLASSID_TREENODE;
    value.type = VOK_TYPE_VOID;
}

// Only the cell's content and the strings are taken over. The subtrees stay with other, since
// sharing them would have both nodes delete them.
VOK_TreeNode::VOK_TreeNode(const VOK_TreeNode &other) : VOK_Object(), value(other.value), nodes{nullptr, nullptr} {
    classId = VOK_CLASSID_TREENODE;
    value.deleteMe = 0;
    strings[0].copy(&other.strings[0]);
    strings[1].copy(&other.strings[1]);
}

// This node keeps its own subtrees; its old cell content is released before the new one is
// borrowed.
VOK_TreeNode &VOK_TreeNode::operator=(const VOK_TreeNode &other) {
    if (&other != this) {
        value.unset();
        value = other.value;
        value.deleteMe = 0;
        strings[0].copy(&other.strings[0]);
        strings[1].copy(&other.strings[1]);
    }
    return *this;
}

VOK_TreeNode::~VOK_TreeNode() {
    for (VOK_TreeNode *&node : nodes) {
        VOK_TreeNode *subtree = node;
        // Unlinked before the deletion, so code reached from there finds no link to follow again.
        node = nullptr;
        if (subtree != this) vok::host->hostDeleteObject(subtree);
    }
    value.unset();
}

// Intrusive lists: the doubly linked list that carries the run lists, event
// buckets, pools and connection lists, and the single-link return list that
// the synthesis side uses to hand nodes back to the client side without a lock.
#ifndef SIVO_CONTAINERS_LISTS_H
#define SIVO_CONTAINERS_LISTS_H

#include <cstdint>

extern "C" {

// Two pointers at the very start of a linked record, so a node pointer and a
// record pointer are interchangeable. A node in no list is self-linked.
struct DLL_Node {
    DLL_Node *next;
    DLL_Node *previous;
};

// A node followed by a name and an identifier, for the search operations.
struct DLL_NamedNode {
    DLL_Node node;
    const char *name;
    int32_t id;
};

// The return list: `head` is the read end, `tail` the write end. The list
// always holds at least one node. A node's first word is its `next` link and
// its second word (for a DLL_Node, `previous`) carries the caller's code.
struct ASLINK_List {
    DLL_Node *head; /* written by the consumer only */
    DLL_Node *tail; /* written by the producer only */
};

extern int32_t gDLL_Error;

void DLL_InitNode(DLL_Node *node);
void DLL_InitList(DLL_Node *head);
int DLL_IsEmpty(const DLL_Node *head);
void DLL_InsertAfter(DLL_Node *position, DLL_Node *node);
void DLL_InsertBefore(DLL_Node *position, DLL_Node *node);
void DLL_Remove(DLL_Node *node);
DLL_Node *DLL_RemoveFirst(DLL_Node *head);
void DLL_AddListToTail(DLL_Node *destination, DLL_Node *source);
int32_t DLL_CountNodes(const DLL_Node *head);
int DLL_FindNodeByName(DLL_Node *head, const char *name, DLL_NamedNode **node);
int DLL_FindNodeByID(DLL_Node *head, int32_t id, DLL_NamedNode **node);
int32_t DLL_CountNodesByName(DLL_Node *head, const char *name);
void DLL_DumpNodes(DLL_Node *head);
int32_t DLL_GetError(void);

// Single producer, single consumer; the two may run on different threads.
int32_t ASLINK_Init(ASLINK_List *list, DLL_Node *node);
void ASLINK_AddNode(ASLINK_List *list, DLL_Node *node);
DLL_Node *ASLINK_RemoveNode(ASLINK_List *list);
DLL_Node *ASLINK_NextReadable(ASLINK_List *list);

}  // extern "C"

#endif

// The two intrusive list types. Neither allocates; both work on caller-owned
// nodes. The return list is lock-free with one producer and one consumer: the
// producer publishes a node's link before the new tail (release), and the
// consumer reads the tail before following the head's link (acquire).
#include "containers/lists.h"

#include <atomic>
#include <cstring>

int32_t gDLL_Error = 0;

void DLL_InitNode(DLL_Node *node) {
    node->next = node;
    node->previous = node;
}

void DLL_InitList(DLL_Node *head) {
    DLL_InitNode(head);
}

int DLL_IsEmpty(const DLL_Node *head) {
    return head->next == head;
}

void DLL_InsertAfter(DLL_Node *position, DLL_Node *node) {
    node->previous = position;
    node->next = position->next;
    position->next->previous = node;
    position->next = node;
}

void DLL_InsertBefore(DLL_Node *position, DLL_Node *node) {
    DLL_InsertAfter(position->previous, node);
}

void DLL_Remove(DLL_Node *node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    DLL_InitNode(node);
}

DLL_Node *DLL_RemoveFirst(DLL_Node *head) {
    if (DLL_IsEmpty(head)) {
        return nullptr;
    }
    DLL_Node *first = head->next;
    DLL_Remove(first);
    return first;
}

void DLL_AddListToTail(DLL_Node *destination, DLL_Node *source) {
    if (DLL_IsEmpty(source)) {
        return;
    }
    DLL_Node *first = source->next;
    DLL_Node *last = source->previous;
    DLL_Node *oldLast = destination->previous;
    oldLast->next = first;
    first->previous = oldLast;
    last->next = destination;
    destination->previous = last;
    DLL_InitList(source);
}

int32_t DLL_CountNodes(const DLL_Node *head) {
    int32_t count = 0;
    for (const DLL_Node *n = head->next; n != head; n = n->next) {
        count++;
    }
    return count;
}

int DLL_FindNodeByName(DLL_Node *head, const char *name, DLL_NamedNode **node) {
    for (DLL_Node *n = head->next; n != head; n = n->next) {
        DLL_NamedNode *named = reinterpret_cast<DLL_NamedNode *>(n);
        if (named->name != nullptr && name != nullptr && std::strcmp(named->name, name) == 0) {
            *node = named;
            return 1;
        }
    }
    *node = nullptr;
    return 0;
}

int DLL_FindNodeByID(DLL_Node *head, int32_t id, DLL_NamedNode **node) {
    for (DLL_Node *n = head->next; n != head; n = n->next) {
        DLL_NamedNode *named = reinterpret_cast<DLL_NamedNode *>(n);
        if (named->id == id) {
            *node = named;
            return 1;
        }
    }
    *node = nullptr;
    return 0;
}

int32_t DLL_CountNodesByName(DLL_Node *head, const char *name) {
    int32_t count = 0;
    for (DLL_Node *n = head->next; n != head; n = n->next) {
        DLL_NamedNode *named = reinterpret_cast<DLL_NamedNode *>(n);
        if (named->name != nullptr && name != nullptr && std::strcmp(named->name, name) == 0) {
            count++;
        }
    }
    return count;
}

void DLL_DumpNodes(DLL_Node *head) {
    // Walks the list; kept as a hook for debugging sessions, prints nothing.
    for (DLL_Node *n = head->next; n != head; n = n->next) {
    }
}

int32_t DLL_GetError(void) {
    return gDLL_Error;
}

// The `next` word of a resident node is written by the producer while the
// consumer may read it, so it is accessed atomically.
static std::atomic_ref<DLL_Node *> NextLink(DLL_Node *node) {
    return std::atomic_ref<DLL_Node *>(node->next);
}

int32_t ASLINK_Init(ASLINK_List *list, DLL_Node *node) {
    list->head = node;
    std::atomic_ref<DLL_Node *>(list->tail).store(node, std::memory_order_release);
    return 0;
}

void ASLINK_AddNode(ASLINK_List *list, DLL_Node *node) {
    DLL_Node *tail = list->tail;  // only the producer writes it
    NextLink(tail).store(node, std::memory_order_release);
    std::atomic_ref<DLL_Node *>(list->tail).store(node, std::memory_order_release);
}

DLL_Node *ASLINK_RemoveNode(ASLINK_List *list) {
    DLL_Node *tail = std::atomic_ref<DLL_Node *>(list->tail).load(std::memory_order_acquire);
    DLL_Node *head = list->head;
    if (head == tail) {
        return nullptr;
    }
    list->head = NextLink(head).load(std::memory_order_acquire);
    return head;
}

DLL_Node *ASLINK_NextReadable(ASLINK_List *list) {
    return list->head;
}

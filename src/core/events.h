// Tick-scheduled events: timed starts, stops, port sets and data-queue
// operations, kept by the synthesis side in 256 tick buckets and executed (by
// the engine, see engine/execute.h) at the start of the batch of their tick.
#ifndef SIVO_CORE_EVENTS_H
#define SIVO_CORE_EVENTS_H

#include <cstdint>

#include "core/context.h"

struct PortInfo;

enum EventKind : int8_t {
    kEventSetPort = 0,
    kEventStartUnit = 1,
    kEventStopUnit = 2,
    kEventClearQueue = 3,
    kEventQueueData = 4,
    kEventBindTable = 5  /* port: the table port state; dataNode: the table or null; value: its scale */
};

struct EventNode {
    DLL_Node node;     /* bucket link; the return-list link on the way back */
    int32_t tick;      /* when it runs; clamped when scheduled */
    uint16_t part;     /* part of the port (set port) */
    int8_t kind;       /* EventKind */
    float value;       /* value to set (set port) */
    Thing *target;     /* the unit; the event holds one reference on it */
    void *dataNode;    /* queued block to append (queue data) */
    void *port;        /* set port: the descriptor; queue kinds: the queue state */
};

extern "C" {

int32_t EB_Init(EventBuffer *buffer, int32_t nextTick, SivoContext *ctx);
void EB_ScheduleNode(EventBuffer *buffer, int32_t tick, EventNode *node);

}  // extern "C"

// The bucket of a tick: scheduling and execution must agree on it.
inline int32_t EB_BucketOf(int32_t tick) {
    uint32_t t = static_cast<uint32_t>(tick);
    return static_cast<int32_t>((t ^ (t >> 8)) & 0xFFu);
}

// An event's bucket link is its first member.
inline EventNode *EB_AsEvent(DLL_Node *node) {
    return reinterpret_cast<EventNode *>(node);
}

// Front: takes an event node from the pool, fills kind, tick and target (with a
// reference on it) and sends it. On a failed send the node goes back to the
// pool and the reference is dropped. 0, -89 or the send's error.
int32_t SivoF_SendEvent(SivoContext *ctx, EventNode *node, int8_t kind, int32_t tick, Thing *target);
// Front: an event node from the pool, or null when no memory is left.
EventNode *SivoF_AllocateEventNode(SivoContext *ctx);

#endif

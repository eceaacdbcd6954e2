// Lock-free single-writer single-reader ring. The writer's index is published
// with release order after the entry is filled; the reader's with release
// order after it is done with the entry; each side loads the other's index
// with acquire order.
#include "containers/fifo.h"

// Indices count modulo twice the capacity; with capacity 8 the mask is 15, so an index steps 14,
// 15, 0.
static uint32_t IndexMask(const AFIFO *fifo) {
    return 2u * static_cast<uint32_t>(fifo->capacity) - 1u;
}

// Unsigned wrap-around makes the masked difference the fill level even after the writer has
// wrapped: with capacity 8, write 2 and read 12 give (2 - 12) & 15 = 6.
static uint32_t Used(const AFIFO *fifo, uint32_t writeIndex, uint32_t readIndex) {
    return (writeIndex - readIndex) & IndexMask(fifo);
}

// Only the low bits pick the slot, so indices 4 and 12 share slot 4 with capacity 8; the bit above
// them is what tells a full ring from an empty one.
static void *EntryAt(const AFIFO *fifo, uint32_t index) {
    uint32_t slot = index & (static_cast<uint32_t>(fifo->capacity) - 1u);
    return static_cast<char *>(fifo->data) + static_cast<uint64_t>(fifo->entrySize) * slot;
}

int32_t AFIFO_Init(AFIFO *fifo, int32_t capacity, uint32_t entrySize, void *data) {
    if ((capacity & (capacity - 1)) != 0) {
        return -1;
    }
    fifo->capacity = capacity;
    fifo->writeIndex.store(0, std::memory_order_relaxed);
    fifo->readIndex.store(0, std::memory_order_relaxed);
    fifo->data = data;
    fifo->entrySize = entrySize;
    return 0;
}

int32_t AFIFO_IsFull(AFIFO *fifo) {
    uint32_t w = fifo->writeIndex.load(std::memory_order_acquire);
    uint32_t r = fifo->readIndex.load(std::memory_order_acquire);
    return Used(fifo, w, r) == static_cast<uint32_t>(fifo->capacity) ? 1 : 0;
}

int32_t AFIFO_IsEmpty(AFIFO *fifo) {
    uint32_t w = fifo->writeIndex.load(std::memory_order_acquire);
    uint32_t r = fifo->readIndex.load(std::memory_order_acquire);
    return r == w ? 1 : 0;
}

void *AFIFO_NextWritable(AFIFO *fifo) {
    if (fifo->data == nullptr || AFIFO_IsFull(fifo)) {
        return nullptr;
    }
    // Only the writer stores its own index, so a relaxed load of it is enough on this side.
    return EntryAt(fifo, fifo->writeIndex.load(std::memory_order_relaxed));
}

int32_t AFIFO_AdvanceWriter(AFIFO *fifo) {
    if (AFIFO_IsFull(fifo)) {
        return -1;
    }
    uint32_t w = fifo->writeIndex.load(std::memory_order_relaxed);
    // The release store makes the filled entry visible before the reader's acquire load can see
    // the new index.
    fifo->writeIndex.store((w + 1u) & IndexMask(fifo), std::memory_order_release);
    return 0;
}

void *AFIFO_NextReadable(AFIFO *fifo) {
    if (fifo->data == nullptr || AFIFO_IsEmpty(fifo)) {
        return nullptr;
    }
    return EntryAt(fifo, fifo->readIndex.load(std::memory_order_relaxed));
}

int32_t AFIFO_AdvanceReader(AFIFO *fifo) {
    if (AFIFO_IsEmpty(fifo)) {
        return -1;
    }
    uint32_t r = fifo->readIndex.load(std::memory_order_relaxed);
    // Release order keeps the reader's last use of the entry ahead of the writer reusing its slot.
    fifo->readIndex.store((r + 1u) & IndexMask(fifo), std::memory_order_release);
    return 0;
}

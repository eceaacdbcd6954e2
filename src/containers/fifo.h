// A ring of fixed-size entries in caller-owned storage with exactly one
// writer and one reader, which may be on different threads. The indices run
// over twice the capacity so that a full and an empty ring differ without a
// spare slot.
#ifndef SIVO_CONTAINERS_FIFO_H
#define SIVO_CONTAINERS_FIFO_H

#include <atomic>
#include <cstdint>

extern "C" {

struct AFIFO {
    int32_t capacity;                  /* entries; a power of two */
    std::atomic<uint32_t> writeIndex;  /* published entries mod 2*capacity; writer only */
    std::atomic<uint32_t> readIndex;   /* released entries mod 2*capacity; reader only */
    void *data;                        /* capacity * entrySize bytes, owned by the caller */
    uint32_t entrySize;                /* bytes per entry */
};

// 0, or -1 when capacity is not a power of two (the record is then untouched).
int32_t AFIFO_Init(AFIFO *fifo, int32_t capacity, uint32_t entrySize, void *data);
int32_t AFIFO_IsFull(AFIFO *fifo);
int32_t AFIFO_IsEmpty(AFIFO *fifo);
void *AFIFO_NextWritable(AFIFO *fifo);
int32_t AFIFO_AdvanceWriter(AFIFO *fifo);
void *AFIFO_NextReadable(AFIFO *fifo);
int32_t AFIFO_AdvanceReader(AFIFO *fifo);

}  // extern "C"

#endif

// The single-writer single-reader ring: every slot usable, full and empty
// told apart without a spare slot, capacities that are refused, wrapping of
// both indices, and entries handed between two threads in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "containers/fifo.h"

namespace {

// Two fields, so that a slot handed out of order or half overwritten shows up in the payload even
// when the code happens to match; the tests store a value and its bitwise complement.
struct Entry {
    int32_t code;
    int32_t payload;
};

// Zero and the powers of two are accepted and return 0; any other capacity returns -1.
TEST(Fifo, InitAcceptsOnlyPowersOfTwo) {
    struct Case {
        int32_t capacity;
        int32_t result;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {1024, 0}, {3, -1}, {6, -1}, {12, -1}, {1023, -1}};
    Entry storage[1024];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        AFIFO fifo;
        // Every field is first set to an odd value, so a successful init has to overwrite each
        // one, and a refused init can be seen to leave all of them alone.
        fifo.capacity = 77;
        fifo.writeIndex.store(5);
        fifo.readIndex.store(3);
        fifo.data = nullptr;
        fifo.entrySize = 9;
        EXPECT_EQ(AFIFO_Init(&fifo, c.capacity, sizeof(Entry), storage), c.result);
        if (c.result == 0) {
            EXPECT_EQ(fifo.capacity, c.capacity);
            EXPECT_EQ(fifo.writeIndex.load(), 0u);
            EXPECT_EQ(fifo.readIndex.load(), 0u);
            EXPECT_EQ(fifo.data, storage);
            EXPECT_EQ(fifo.entrySize, sizeof(Entry));
        } else {
            EXPECT_EQ(fifo.capacity, 77) << "a refused init leaves the record untouched";
            EXPECT_EQ(fifo.writeIndex.load(), 5u);
            EXPECT_EQ(fifo.readIndex.load(), 3u);
            EXPECT_EQ(fifo.data, nullptr);
            EXPECT_EQ(fifo.entrySize, 9u);
        }
    }
}

// No slot is kept spare: the four writes land in storage[0] to storage[3] in order, and only then
// does the ring report full.
TEST(Fifo, CapacityFourTakesExactlyFourEntries) {
    Entry storage[4];
    AFIFO fifo;
    ASSERT_EQ(AFIFO_Init(&fifo, 4, sizeof(Entry), storage), 0);
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AFIFO_IsFull(&fifo), 0);
        Entry *entry = static_cast<Entry *>(AFIFO_NextWritable(&fifo));
        ASSERT_EQ(entry, &storage[i]);
        entry->code = i;
        EXPECT_EQ(AFIFO_AdvanceWriter(&fifo), 0);
        EXPECT_EQ(AFIFO_IsEmpty(&fifo), 0);
    }
    EXPECT_EQ(AFIFO_IsFull(&fifo), 1);
    EXPECT_EQ(AFIFO_NextWritable(&fifo), nullptr);
    EXPECT_EQ(AFIFO_AdvanceWriter(&fifo), -1);
    // The write index counts past the capacity rather than wrapping to 0. With 4 written and read
    // index 0, the gap of 4 equals the capacity, so the ring is full; equal indices would mean
    // empty.
    EXPECT_EQ(fifo.writeIndex.load(), 4u) << "a refused advance changes nothing";

    // Releasing one entry makes exactly one slot writable again, the first one.
    EXPECT_EQ(static_cast<Entry *>(AFIFO_NextReadable(&fifo))->code, 0);
    EXPECT_EQ(AFIFO_AdvanceReader(&fifo), 0);
    // After one read, write index 4 maps back to slot 0 (4 mod 4), which is the slot just
    // released.
    EXPECT_EQ(AFIFO_NextWritable(&fifo), &storage[0]);
    EXPECT_EQ(AFIFO_AdvanceWriter(&fifo), 0);
    EXPECT_EQ(AFIFO_NextWritable(&fifo), nullptr);
}

// With capacity zero, the gap between the indices is always 0. That gap equals 0, which means
// empty, and it also equals the capacity, which means full, so both reports are true and every
// call is refused.
TEST(Fifo, CapacityZeroIsFullAndEmptyAtOnce) {
    Entry storage[1];
    AFIFO fifo;
    ASSERT_EQ(AFIFO_Init(&fifo, 0, sizeof(Entry), storage), 0);
    EXPECT_EQ(AFIFO_IsFull(&fifo), 1);
    EXPECT_EQ(AFIFO_IsEmpty(&fifo), 1);
    EXPECT_EQ(AFIFO_NextWritable(&fifo), nullptr);
    EXPECT_EQ(AFIFO_AdvanceWriter(&fifo), -1);
    EXPECT_EQ(AFIFO_NextReadable(&fifo), nullptr);
    EXPECT_EQ(AFIFO_AdvanceReader(&fifo), -1);
    EXPECT_EQ(fifo.writeIndex.load(), 0u);
    EXPECT_EQ(fifo.readIndex.load(), 0u);
}

TEST(Fifo, EmptyOrStoragelessRingGivesNothing) {
    Entry storage[8];
    AFIFO fifo;
    ASSERT_EQ(AFIFO_Init(&fifo, 8, sizeof(Entry), storage), 0);
    EXPECT_EQ(AFIFO_NextReadable(&fifo), nullptr);
    EXPECT_EQ(AFIFO_AdvanceReader(&fifo), -1);
    EXPECT_EQ(fifo.readIndex.load(), 0u) << "a refused advance changes nothing";
    EXPECT_EQ(AFIFO_IsEmpty(&fifo), 1);
    EXPECT_EQ(AFIFO_IsFull(&fifo), 0);

    // Drained after a round trip, it is empty again.
    AFIFO_NextWritable(&fifo);
    AFIFO_AdvanceWriter(&fifo);
    AFIFO_NextReadable(&fifo);
    AFIFO_AdvanceReader(&fifo);
    EXPECT_EQ(AFIFO_NextReadable(&fifo), nullptr);
    EXPECT_EQ(AFIFO_AdvanceReader(&fifo), -1);
    // One write and one read have moved the read index to 1. With nothing left, the failed advance
    // leaves it at 1.
    EXPECT_EQ(fifo.readIndex.load(), 1u);

    AFIFO bare;
    // Init accepts null storage, but then neither end ever gets a slot.
    ASSERT_EQ(AFIFO_Init(&bare, 8, sizeof(Entry), nullptr), 0);
    EXPECT_EQ(AFIFO_NextWritable(&bare), nullptr) << "no storage, no entry";
    EXPECT_EQ(AFIFO_NextReadable(&bare), nullptr);
}

TEST(Fifo, TenThousandEntriesWrapCapacityEightInOrder) {
    // Bursts of random length (0 to 10, some beyond the capacity) walk the
    // ring through every fill level, so both indices wrap at every offset.
    Entry storage[8];
    AFIFO fifo;
    ASSERT_EQ(AFIFO_Init(&fifo, 8, sizeof(Entry), storage), 0);
    // A fixed seed makes the walk, and so any failure, repeat on every run.
    std::minstd_rand random(12345);
    int32_t written = 0;
    int32_t read = 0;
    int32_t timesFull = 0;
    int32_t timesEmpty = 0;
    while (read < 10000) {
        // A burst is 0 to 10 entries. Bursts longer than the capacity of 8 force the writer to
        // stop on a full ring.
        int32_t burst = static_cast<int32_t>(random() % 11);
        for (int32_t i = 0; i < burst && written < 10000; i++) {
            Entry *entry = static_cast<Entry *>(AFIFO_NextWritable(&fifo));
            // The writer is refused only when the ring is full, and advancing past a refused slot
            // must fail too.
            if (entry == nullptr) {
                ASSERT_EQ(AFIFO_IsFull(&fifo), 1);
                ASSERT_EQ(AFIFO_AdvanceWriter(&fifo), -1);
                break;
            }
            ASSERT_LT(entry, storage + 8);
            entry->code = written;
            entry->payload = ~written;
            ASSERT_EQ(AFIFO_AdvanceWriter(&fifo), 0);
            written++;
        }
        timesFull += AFIFO_IsFull(&fifo);
        int32_t take = static_cast<int32_t>(random() % 11);
        for (int32_t i = 0; i < take; i++) {
            Entry *entry = static_cast<Entry *>(AFIFO_NextReadable(&fifo));
            if (entry == nullptr) {
                // The reader can run dry only once it has taken everything written so far.
                ASSERT_EQ(read, written);
                break;
            }
            ASSERT_EQ(entry->code, read);
            ASSERT_EQ(entry->payload, ~read);
            ASSERT_EQ(AFIFO_AdvanceReader(&fifo), 0);
            read++;
        }
        timesEmpty += AFIFO_IsEmpty(&fifo);
        // These checks hold after every round: the ring holds at most 8 entries, and empty and
        // full match the counts exactly.
        ASSERT_LE(written - read, 8);
        ASSERT_EQ(AFIFO_IsEmpty(&fifo), written == read ? 1 : 0);
        ASSERT_EQ(AFIFO_IsFull(&fifo), written - read == 8 ? 1 : 0);
        // Both indices stay below 16, twice the capacity, so they wrap there and not at 8. This
        // keeps a full ring (indices 8 apart) distinct from an empty one (indices equal).
        ASSERT_LT(fifo.writeIndex.load(), 16u);
        ASSERT_LT(fifo.readIndex.load(), 16u);
    }
    EXPECT_EQ(written, 10000);
    EXPECT_EQ(AFIFO_NextReadable(&fifo), nullptr);
    EXPECT_GT(timesFull, 10) << "the walk should reach the full ring often";
    EXPECT_GT(timesEmpty, 10) << "the walk should reach the empty ring often";
}

TEST(Fifo, WriterAndReaderThreadsKeepOrder) {
    constexpr int32_t kEntries = 100000;
    std::vector<Entry> storage(16);
    AFIFO fifo;
    ASSERT_EQ(AFIFO_Init(&fifo, 16, sizeof(Entry), storage.data()), 0);

    // The writer yields while the ring is full. It writes a slot only after NextWritable hands it
    // out, and publishes the slot with AdvanceWriter.
    std::thread writer([&] {
        for (int32_t i = 0; i < kEntries; i++) {
            Entry *entry;
            while ((entry = static_cast<Entry *>(AFIFO_NextWritable(&fifo))) == nullptr) {
                std::this_thread::yield();
            }
            entry->code = i;
            entry->payload = i * 7;
            AFIFO_AdvanceWriter(&fifo);
        }
    });
    std::vector<Entry> received;
    received.reserve(kEntries);
    // Only the reader thread touches received until the join, so the vector needs no lock.
    std::thread reader([&] {
        while (static_cast<int32_t>(received.size()) < kEntries) {
            Entry *entry = static_cast<Entry *>(AFIFO_NextReadable(&fifo));
            if (entry == nullptr) {
                std::this_thread::yield();
                continue;
            }
            received.push_back(*entry);
            // Scribble over the slot: the writer must not have reused it yet.
            entry->code = -1;
            // The slot is overwritten with -1 before it is released. If the writer ever reused a
            // slot early, some entry would be received as -1 or out of order, and the check below
            // would fail.
            AFIFO_AdvanceReader(&fifo);
        }
    });
    writer.join();
    reader.join();

    ASSERT_EQ(static_cast<int32_t>(received.size()), kEntries);
    for (int32_t i = 0; i < kEntries; i++) {
        ASSERT_EQ(received[i].code, i);
        ASSERT_EQ(received[i].payload, i * 7);
    }
    // Both threads have stopped and every entry has been read, so the indices must be equal again.
    EXPECT_EQ(AFIFO_IsEmpty(&fifo), 1);
}

}  // namespace

// The table of context handles behind the Java binding, driven directly and
// from several threads at once. The table is in the library only when it was
// built with a JDK; the tests skip otherwise (the declarations are weak).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sivo/sivo.h"

__attribute__((weak)) SivoContext *ContextFromHandle(int32_t handle);
__attribute__((weak)) int32_t HandleForNewContext(SivoContext *ctx);
__attribute__((weak)) SivoContext *ReleaseHandle(int32_t handle);

namespace {

class ContextHandles : public ::testing::Test {
protected:
    void SetUp() override {
        if (&ContextFromHandle == nullptr || &HandleForNewContext == nullptr || &ReleaseHandle == nullptr) {
            GTEST_SKIP() << "library built without the Java binding";
        }
    }
};

TEST_F(ContextHandles, NameTheirContextUntilReleased) {
    SivoContext *ctx = Sivo_CreateContext();
    int32_t handle = HandleForNewContext(ctx);
    ASSERT_GT(handle, 0);
    EXPECT_LT(handle, 1 << 30);
    EXPECT_EQ(ContextFromHandle(handle), ctx);
    EXPECT_EQ(ReleaseHandle(handle), ctx);
    EXPECT_EQ(ContextFromHandle(handle), nullptr);
    EXPECT_EQ(ReleaseHandle(handle), nullptr) << "released once only";
    Sivo_DeleteContext(ctx);
}

TEST_F(ContextHandles, UnknownValuesNameNothing) {
    SivoContext *ctx = Sivo_CreateContext();
    int32_t handle = HandleForNewContext(ctx);
    for (int32_t value : {0, -1, 1, 1023, INT32_MIN, INT32_MAX, handle + 1024, handle - 1024, handle + 1}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ContextFromHandle(value), nullptr);
        EXPECT_EQ(ReleaseHandle(value), nullptr);
    }
    EXPECT_EQ(ContextFromHandle(handle), ctx) << "the live handle survived the attempts";
    ReleaseHandle(handle);
    Sivo_DeleteContext(ctx);
}

// A full table refuses (0) rather than overwrite, and every slot comes back.
TEST_F(ContextHandles, FullTableRefusesAndRecovers) {
    SivoContext *ctx = Sivo_CreateContext();
    std::vector<int32_t> handles;
    for (int32_t handle = HandleForNewContext(ctx); handle != 0; handle = HandleForNewContext(ctx)) {
        handles.push_back(handle);
        ASSERT_LE(handles.size(), 1024u);
    }
    EXPECT_EQ(handles.size(), 1024u);
    std::set<int32_t> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    for (int32_t handle : handles) {
        EXPECT_EQ(ReleaseHandle(handle), ctx);
    }
    int32_t again = HandleForNewContext(ctx);
    EXPECT_GT(again, 0);
    EXPECT_EQ(distinct.count(again), 0u) << "a released handle came back at once";
    ReleaseHandle(again);
    Sivo_DeleteContext(ctx);
}

// Lookups of a handle whose slot is being released and retaken answer either
// the handle's own context or nothing, never the slot's next context. With
// one free slot left, every creation takes that same slot.
TEST_F(ContextHandles, ConcurrentLookupsNeverSeeAnotherContext) {
    SivoContext *mine = Sivo_CreateContext();
    SivoContext *other = Sivo_CreateContext();
    std::vector<int32_t> fill;
    for (int i = 0; i < 1023; i++) {
        fill.push_back(HandleForNewContext(other));
        ASSERT_GT(fill.back(), 0);
    }
    std::atomic<int32_t> current{0};
    std::atomic<bool> done{false};
    std::atomic<int32_t> wrong{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; i++) {
            int32_t handle = HandleForNewContext(mine);
            current.store(handle);
            ReleaseHandle(handle);
            ReleaseHandle(HandleForNewContext(other));
        }
        done.store(true);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++) {
        readers.emplace_back([&] {
            while (!done.load()) {
                int32_t handle = current.load();
                SivoContext *found = ContextFromHandle(handle);
                if (found != nullptr && found != mine) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    writer.join();
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int32_t handle : fill) {
        ReleaseHandle(handle);
    }
    Sivo_DeleteContext(mine);
    Sivo_DeleteContext(other);
}

}  // namespace

// Small integer handles for contexts. A Java int cannot hold an address on a
// 64-bit machine, so the binding hands out handles and keeps the addresses in
// a table of live contexts.
#ifndef SIVO_JNI_CONTEXT_HANDLES_H
#define SIVO_JNI_CONTEXT_HANDLES_H

#include <cstdint>

#include "sivo/sivo.h"

// The context a handle names, or null for 0, a negative value, a handle never
// handed out or the handle of a deleted context (every engine call then
// answers as for an invalid context). Lock-free; any thread. The answer may be
// deleted at once by another thread: the native methods use PinnedContext.
SivoContext *ContextFromHandle(int32_t handle);

// Enters a new context and returns its handle (positive), or 0 when the table
// is full. The handle of a deleted context comes back only after about 2^20
// further creations in the same slot.
int32_t HandleForNewContext(SivoContext *ctx);

// Takes the handle out of the table and returns its context, or null when the
// handle names no live context. Of two threads releasing the same handle, only
// one gets the context. Returns once no PinnedContext of the handle is held
// any more, so the context can then be deleted: the caller first makes the
// calls in flight end soon (Sivo_CloseContext), as the binding's deleteContext does.
SivoContext *ReleaseHandle(int32_t handle);

// The context of a handle, held for as long as this object lives: the handle
// is not released (ReleaseHandle waits) and so its context not deleted
// meanwhile. Null for a handle that names no live context. Used as a
// temporary inside the call it serves,
//     return Sivo_StartUnit(PinnedContext(handle), unit);
// it lives until that call has returned. Lock-free; any thread.
class PinnedContext {
public:
    explicit PinnedContext(int32_t handle);
    ~PinnedContext();
    operator SivoContext *() const { return ctx_; }
    PinnedContext(const PinnedContext &) = delete;
    PinnedContext &operator=(const PinnedContext &) = delete;

private:
    int32_t slot_ = -1;
    SivoContext *ctx_ = nullptr;
};

#endif

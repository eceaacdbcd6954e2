// For test binaries that replace the C allocator to count heap calls: whether
// this build may replace it (a sanitizer brings its own allocator, which a
// replacement would bypass), and glibc's own entry points, which the
// replacements forward to.
#ifndef SIVO_TESTS_SUPPORT_LIBC_HEAP_H
#define SIVO_TESTS_SUPPORT_LIBC_HEAP_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIVO_ALLOCATOR_REPLACEABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SIVO_ALLOCATOR_REPLACEABLE 0
#endif
#endif
#ifndef SIVO_ALLOCATOR_REPLACEABLE
#define SIVO_ALLOCATOR_REPLACEABLE 1
#endif

#if SIVO_ALLOCATOR_REPLACEABLE
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
void __libc_free(void *block);
}
#endif

#endif

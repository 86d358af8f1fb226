#pragma once
// MD5 message digest (RFC 1321) from Debian's libmd: the partition classes
// fingerprint the tables they serve with it, so a geom above can tell
// whether the table it is about to taste is already served below. The
// library's objects are stack-protected, so every call runs inside a
// stack_guard_scope.

#include "machine/stack_guard.h"
#include "sys/types.h"

namespace kernel {

// libmd's context, as its public header declares it.
struct MD5_CTX {
	uint32_t state[4];
	uint64_t count;		// bits hashed so far
	uint8_t buffer[64];
};
static_assert(sizeof(MD5_CTX) == 88);

// libmd's entry points under their own symbol names; the kernel's names
// below wrap them.
namespace libmd {
void MD5Init(MD5_CTX *ctx) __asm__("MD5Init");
void MD5Update(MD5_CTX *ctx, const uint8_t *data, size_t len) __asm__("MD5Update");
void MD5Final(uint8_t digest[16], MD5_CTX *ctx) __asm__("MD5Final");
} // namespace libmd

inline void
MD5Init(MD5_CTX *ctx)
{
	stack_guard_scope guard;
	libmd::MD5Init(ctx);
}

inline void
MD5Update(MD5_CTX *ctx, const void *data, size_t len)
{
	stack_guard_scope guard;
	libmd::MD5Update(ctx, static_cast<const uint8_t *>(data), len);
}

inline void
MD5Final(uint8_t digest[16], MD5_CTX *ctx)
{
	stack_guard_scope guard;
	libmd::MD5Final(digest, ctx);
}

} // namespace kernel

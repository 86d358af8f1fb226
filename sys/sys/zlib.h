#pragma once
// zlib's stream interface, as its public header declares it for 32-bit
// machines (kernel sources include no host header), and the allocator the
// kernel's streams hand it: M_GZIP memory that may sleep. Calls into zlib
// go under a stack_guard_scope, since it reads its canary at %gs:0x14.

#include "sys/malloc.h"

extern "C" {
struct z_stream_s {
	const unsigned char *next_in;
	unsigned avail_in;
	unsigned long total_in;
	unsigned char *next_out;
	unsigned avail_out;
	unsigned long total_out;
	const char *msg;
	void *state;
	void *(*zalloc)(void *opaque, unsigned items, unsigned size);
	void (*zfree)(void *opaque, void *address);
	void *opaque;
	int data_type;
	unsigned long adler;
	unsigned long reserved;
};
static_assert(sizeof(z_stream_s) == 56);
int inflateInit2_(z_stream_s *strm, int window_bits, const char *version, int stream_size);
int inflate(z_stream_s *strm, int flush);
int inflateEnd(z_stream_s *strm);
int deflateInit2_(z_stream_s *strm, int level, int method, int window_bits, int mem_level,
    int strategy, const char *version, int stream_size);
int deflate(z_stream_s *strm, int flush);
int deflateEnd(z_stream_s *strm);
}

namespace kernel {

MALLOC_DECLARE(M_GZIP);

enum : int {
	Z_OK = 0, Z_STREAM_END = 1, Z_NEED_DICT = 2, Z_DATA_ERROR = -3, Z_MEM_ERROR = -4,
	Z_BUF_ERROR = -5,
	Z_NO_FLUSH = 0, Z_FINISH = 4,
	Z_DEFLATED = 8,
};
// The zlib version these declarations follow; its init calls check it.
inline constexpr char Z_VERSION[] = "1.2.13";

inline void *
z_alloc(void *, unsigned items, unsigned size)
{
	return malloc(size_t(items) * size, M_GZIP, M_WAITOK);
}

inline void
z_free(void *, void *address)
{
	free(address, M_GZIP);
}

} // namespace kernel

#pragma once
// Compressed read-only images: chunks of 64 KiB of uncompressed data, each
// stored as raw deflate data or, with a stored size of exactly 65536, as
// is, behind a big-endian index at the image base:
//   u32 chunk count N (at most 65536), u32 uncompressed size U,
//   then per chunk u32 offset (from the base) and u32 stored size.

#include "sys/sx.h"
#include "sys/types.h"

namespace kernel {

struct md_s;

constexpr u_int CMPR_CHUNK = 65536;
constexpr u_int CMPR_MAX_CHUNKS = 65536;

struct md_cmpr_chunk {
	int64_t offset;		// absolute file offset
	uint32_t size;		// stored bytes
} __attribute__((packed));
static_assert(sizeof(md_cmpr_chunk) == 12);

// Reads len bytes at a file offset; 0 only when all of them came.
using md_cmpr_read_t = int(md_s *sc, void *buf, off_t offset, size_t len);

struct md_cmpr {
	sx lock;		// "vncmplk": one reader at a time
	u_int nchunks;
	md_cmpr_chunk *chunks;
	int cached;		// chunk in the cache buffer, -1 for none
	u_char *cache;		// CMPR_CHUNK bytes of uncompressed data
	u_char *inbuf;		// CMPR_CHUNK bytes of stored data
	int entries;
	md_cmpr_read_t *read;	// the file read; the backing vnode by default
};

// Checks the 8-byte header; prints the console message and gives EINVAL
// for a count or size out of range.
[[nodiscard]] int md_cmpr_check_header(const u_char hdr[8], u_int *nchunks, u_int *usize);
// Converts and checks the raw index (8 bytes per chunk) into out; prints
// the message of the first invalid entry and gives EINVAL.
[[nodiscard]] int md_cmpr_parse_index(const u_char *raw, u_int nchunks, off_t base,
    off_t filesize, md_cmpr_chunk *out);

} // namespace kernel

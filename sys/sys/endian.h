#pragma once
// Multi-byte fields read and written in place in wire, message and disk
// bytes, with no alignment assumed. Wire formats are big-endian; the
// kernel's own messages keep host order but pack their members unaligned.
// Both machines are little-endian.

#include "sys/types.h"

namespace kernel {

inline uint16_t
be16_get(const void *p)
{
	auto *b = static_cast<const uint8_t *>(p);
	return uint16_t(b[0] << 8 | b[1]);
}

inline uint32_t
be32_get(const void *p)
{
	auto *b = static_cast<const uint8_t *>(p);
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

inline void
be16_put(void *p, uint16_t v)
{
	auto *b = static_cast<uint8_t *>(p);
	b[0] = uint8_t(v >> 8);
	b[1] = uint8_t(v);
}

inline void
be32_put(void *p, uint32_t v)
{
	auto *b = static_cast<uint8_t *>(p);
	b[0] = uint8_t(v >> 24);
	b[1] = uint8_t(v >> 16);
	b[2] = uint8_t(v >> 8);
	b[3] = uint8_t(v);
}

inline uint64_t
be64_get(const void *p)
{
	return uint64_t(be32_get(p)) << 32 | be32_get(static_cast<const uint8_t *>(p) + 4);
}

inline void
be64_put(void *p, uint64_t v)
{
	be32_put(p, uint32_t(v >> 32));
	be32_put(static_cast<uint8_t *>(p) + 4, uint32_t(v));
}

// A value turned between host and big-endian order (the same swap both
// ways), for fields of records laid over wire bytes.
constexpr uint16_t be16(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }

template <typename T>
inline T
host_get(const void *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(T));
	return v;
}

template <typename T>
inline void
host_put(void *p, T v)
{
	__builtin_memcpy(p, &v, sizeof(T));
}

inline uint16_t host16_get(const void *p) { return host_get<uint16_t>(p); }
inline uint32_t host32_get(const void *p) { return host_get<uint32_t>(p); }
inline uint64_t host64_get(const void *p) { return host_get<uint64_t>(p); }
inline void host16_put(void *p, uint16_t v) { host_put(p, v); }
inline void host32_put(void *p, uint32_t v) { host_put(p, v); }
inline void host64_put(void *p, uint64_t v) { host_put(p, v); }

} // namespace kernel

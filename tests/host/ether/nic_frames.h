#pragma once
// What the network-adapter host tests put on and take off the wire: a
// peer's frame, and the bytes of a chain the adapter handed up.

#include <cstdint>
#include <cstring>
#include <vector>

#include "sys/mbuf.h"

namespace nictest {

// A frame of len bytes to dst from the peer 02:00:00:00:00:99, its
// payload numbered by seed.
inline std::vector<uint8_t>
frame(const uint8_t *dst, size_t len, uint8_t seed = 1, uint16_t type = 0x88b6)
{
	std::vector<uint8_t> f(len);
	std::memcpy(f.data(), dst, 6);
	const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x99};
	std::memcpy(f.data() + 6, src, 6);
	f[12] = uint8_t(type >> 8);
	f[13] = uint8_t(type);
	for (size_t k = 14; k < len; k++)
		f[k] = uint8_t(seed + k);
	return f;
}

inline std::vector<uint8_t>
chain_bytes(kernel::mbuf *m)
{
	std::vector<uint8_t> bytes;
	for (kernel::mbuf *p = m; p != nullptr; p = p->next)
		bytes.insert(bytes.end(), kernel::mtod<uint8_t *>(p), kernel::mtod<uint8_t *>(p) + p->len);
	return bytes;
}

} // namespace nictest

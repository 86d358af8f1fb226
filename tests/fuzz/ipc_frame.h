// PFE IPC frames as the master routing engine sends them to a backup,
// built from the wire format for the tests and seeds of the backup's
// receive side: a unit is an envelope header (type 1) and messages, each
// an 8-byte header, all big-endian; a routing engine's message carries the
// 16-byte frame shim before its payload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ipc_frame {

using bytes = std::vector<uint8_t>;

inline void
put16(bytes &b, uint32_t v)
{
	b.push_back(uint8_t(v >> 8));
	b.push_back(uint8_t(v));
}

inline void
put32(bytes &b, uint32_t v)
{
	put16(b, v >> 16);
	put16(b, v);
}

// One message: its header (marker 0xA1) and the payload.
inline bytes
message(uint32_t type, uint32_t subtype, const bytes &payload)
{
	bytes b;
	put16(b, type);
	put16(b, subtype);
	put16(b, uint32_t(payload.size()));
	b.push_back(0xa1);
	b.push_back(0);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

// The shim (version 1) and the bytes of one fragment, padded to 4 as the
// sender rounds a message; frag_len 0 for an unsegmented message.
inline bytes
framed(uint32_t more, uint32_t total, uint32_t frag_len, uint32_t frag_off, const uint8_t *p,
    uint32_t n)
{
	bytes b;
	put16(b, 1);
	put16(b, more);
	put32(b, total);
	put32(b, frag_len);
	put32(b, frag_off);
	b.insert(b.end(), p, p + n);
	while (b.size() % 4 != 0)
		b.push_back(0);
	return b;
}

// A unit of messages.
inline bytes
unit(std::initializer_list<bytes> messages)
{
	bytes body;
	for (const bytes &m : messages)
		body.insert(body.end(), m.begin(), m.end());
	bytes b;
	put16(b, 1);
	put16(b, 0);
	put16(b, uint32_t(body.size()));
	b.push_back(0);
	b.push_back(0);
	b.insert(b.end(), body.begin(), body.end());
	return b;
}

// A record cut into fragments of at most piece bytes, one unit each, as a
// segmented message reaches the backup.
inline std::vector<bytes>
fragments(uint32_t type, uint32_t subtype, const bytes &record, uint32_t piece)
{
	std::vector<bytes> units;
	const uint32_t total = uint32_t(record.size());
	for (uint32_t off = 0; off < total; off += piece) {
		uint32_t n = total - off < piece ? total - off : piece;
		units.push_back(unit({message(type, subtype,
		    framed(off + n < total, total, n, off, record.data() + off, n))}));
	}
	return units;
}

} // namespace ipc_frame

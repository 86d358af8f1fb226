#pragma once
// The TLVs of a media module's statistics or information block as a
// reader walks them: {u16 type, u16 length with the header, value},
// host order, each on a 4-byte boundary; a TLV running past its block
// fails the test and ends the walk.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

struct tlv_item {
	uint16_t type;
	std::vector<uint8_t> value;
};

inline std::vector<tlv_item>
tlvs_in(const void *p, uint32_t len)
{
	std::vector<tlv_item> out;
	auto *b = static_cast<const uint8_t *>(p);
	for (uint32_t off = 0; off + 4 <= len;) {
		uint16_t t, l;
		memcpy(&t, b + off, 2);
		memcpy(&l, b + off + 2, 2);
		if (l < 4 || off + l > len) {
			ADD_FAILURE() << "TLV " << t << " runs past its block";
			break;
		}
		out.push_back({t, std::vector<uint8_t>(b + off + 4, b + off + l)});
		off += (l + 3u) & ~3u;
	}
	return out;
}

// The value of the first TLV of the type, empty when there is none.
inline std::vector<uint8_t>
tlv_value(const void *p, uint32_t len, uint16_t type)
{
	for (tlv_item &t : tlvs_in(p, len))
		if (t.type == type)
			return t.value;
	return {};
}

// A host-order u32 of a value at off (0 past its end).
inline uint32_t
tlv_word(const std::vector<uint8_t> &v, size_t off)
{
	uint32_t w = 0;
	if (off + 4 <= v.size())
		memcpy(&w, v.data() + off, 4);
	return w;
}

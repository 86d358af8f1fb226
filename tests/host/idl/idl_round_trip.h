#pragma once
// The round trip every record family's test runs: both forms, every map
// choice, every truncation.
#include <gtest/gtest.h>

#include <vector>

#include "idl_test_util.h"

namespace idltest {

using namespace kernel;

// Both forms, every map choice, every truncation: the decoded record
// re-encodes to the same bytes, and a failed or short decode is released
// without leaving a block behind.
template <typename R, auto TE, auto TD, auto TR, auto IE, auto ID, auto IR>
void
round_trip(const R &rec)
{
	bytes idr = idr_bytes<IE>(&rec);
	bytes tlv = tlv_bytes<TE>(&rec, nullptr);
	std::vector<uint8_t> map(tlv_rtti_sizeof_map_rts_base_0 + 4096);
	for (size_t per : {size_t(MLEN), size_t(5)}) {
		counting_alloc a;
		R back;
		mbuf *m = chain(idr, per);
		ASSERT_EQ(ID(&back, m, 0, idr.size(), counting_alloc::alloc, &a), (int32_t)idr.size());
		EXPECT_EQ(idr_bytes<IE>(&back), idr);
		IR(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
		for (bool with_map : {false, true}) {
			m = chain(tlv, per);
			void *mp = with_map ? map.data() : nullptr;
			ASSERT_EQ(TD(&back, mp, m, 0, tlv.size(), counting_alloc::alloc, &a), (int32_t)tlv.size());
			EXPECT_EQ(tlv_bytes<TE>(&back, mp), tlv);
			EXPECT_EQ(idr_bytes<IE>(&back), idr);
			TR(&back, mp, counting_alloc::release, &a);
			EXPECT_EQ(a.live, 0);
			drop(m);
		}
	}
	// A buffer of every shorter length: the full length is returned; what
	// is written is the encoding's own bytes, never past the buffer, and
	// what a buffer takes a longer one takes too.
	bytes before(idr.size(), 0xee);
	for (size_t n = 0; n < idr.size(); n++) {
		bytes buf(idr.size(), 0xee);
		EXPECT_EQ(IE(&rec, buf.data(), n), (int32_t)idr.size()) << n;
		for (size_t i = 0; i < buf.size(); i++) {
			if (i >= n)
				EXPECT_EQ(buf[i], 0xee) << n << " " << i;
			else if (buf[i] != idr[i])
				EXPECT_EQ(buf[i], 0xee) << n << " " << i;
			if (before[i] != 0xee)
				EXPECT_EQ(buf[i], before[i]) << n << " " << i;
		}
		before = buf;
	}
	// Truncation: IDR fails at every shorter length; TLV stops early.
	for (size_t n = 0; n < idr.size(); n++) {
		counting_alloc a;
		R back;
		mbuf *m = chain(idr);
		EXPECT_LT(ID(&back, m, 0, n, counting_alloc::alloc, &a), 0) << n;
		IR(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
	for (size_t n = 0; n < tlv.size(); n++) {
		counting_alloc a;
		R back;
		bytes cut(tlv.begin(), tlv.begin() + n);
		mbuf *m = chain(cut, 7);
		int32_t r = TD(&back, map.data(), m, 0, -1, counting_alloc::alloc, &a);
		EXPECT_LE(r, (int32_t)n);
		EXPECT_NE(r, (int32_t)tlv.size());
		TR(&back, map.data(), counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

#define ROUND_TRIP(X, rec) \
	round_trip<X, tlv_encode_##X##_0, tlv_decode_##X##_0, tlv_release_##X##_0, \
	    idr_encode_##X##_0, idr_decode_##X##_0, idr_release_##X##_0>(rec)

// A header of a message type and layout version, as the builders fill it.
inline rts_hdr
msg_hdr(uint8_t type, uint8_t version, uint16_t fixlen)
{
	rts_hdr h{};
	h.rtm_version = version;
	h.rtm_type = type;
	h.rtm_op = 1;
	h.rtm_seq = 42;
	h.rtm_fixlen = fixlen;
	return h;
}

} // namespace idltest

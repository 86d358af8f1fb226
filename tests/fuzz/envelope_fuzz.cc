// Fuzz target for the two envelope decoders. The input's first byte picks
// the form and how the rest is cut into mbufs; every decode is released and
// must give back every block, and every good decode must re-encode to an
// encoding that decodes to the same size again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "idl/envelope_idl.h"
#include "fuzz_once.h"
#include "idl_chain_fuzz.h"

using namespace idlfuzz;

namespace {

long live_blocks;

void *
fz_alloc(uint32_t size, void *)
{
	if (size > (64u << 20))
		abort();	// a count escaped its bound
	live_blocks++;
	return std::malloc(size ? size : 1);
}

void
fz_free(void *p, void *)
{
	live_blocks--;
	std::free(p);
}

void
reencode(const rts_msg *msg, void *mmap)
{
	void *slot = mmap;
	// TLV with the decoded map, then IDR; each decodes back to its size.
	int32_t n = tlv_encode_rts_msg_0(msg, &slot, nullptr, 0, 0);
	mbuf *c = make_chain(nullptr, 0, 0, n);
	check(tlv_encode_rts_msg_0(msg, &slot, c, 0, n) == n, "TLV encode size changed");
	rts_msg back{};
	void *bslot = nullptr;
	int32_t r = tlv_decode_rts_msg_0(&back, &bslot, c, 0, n, fz_alloc, nullptr);
	check(r == n, "TLV re-encoding does not decode");
	tlv_release_rts_msg_0(&back, &bslot, fz_free, nullptr);
	free_chain(c);

	n = idr_encode_rts_msg_0(msg, nullptr, 0);
	check(idr_bound_rts_msg_0(msg) >= static_cast<uint64_t>(n), "IDR bound under the size");
	auto *buf = static_cast<uint8_t *>(std::malloc(n));
	check(idr_encode_rts_msg_0(msg, buf, n) == n, "IDR encode size changed");
	c = make_chain(buf, n, 0, 0);
	r = idr_decode_rts_msg_0(&back, c, 0, n, fz_alloc, nullptr);
	check(r == n, "IDR re-encoding does not decode");
	idr_release_rts_msg_0(&back, fz_free, nullptr);
	free_chain(c);
	std::free(buf);
}

} // namespace

FUZZ_TARGET([] { target_name = "envelope_fuzz"; }, 1, SIZE_MAX)
{
	const uint8_t ctl = data[0];
	data++;
	size--;
	mbuf *chain = make_chain(data, size, ctl >> 2, 0);
	const int32_t len = (ctl & 2) ? -1 : static_cast<int32_t>(size);
	rts_msg msg;
	msg.rmsg_body = nullptr;
	live_blocks = 0;
	int32_t r;
	if (ctl & 1) {
		void *slot = nullptr;
		r = tlv_decode_rts_msg_0(&msg, &slot, chain, 0, len, fz_alloc, nullptr);
		check(r <= static_cast<int32_t>(size), "TLV decode consumed past the data");
		if (r > 0)
			reencode(&msg, slot ? slot : nullptr);
		tlv_release_rts_msg_0(&msg, &slot, fz_free, nullptr);
	} else {
		r = idr_decode_rts_msg_0(&msg, chain, 0, len, fz_alloc, nullptr);
		check(r <= static_cast<int32_t>(size), "IDR decode consumed past the data");
		if (r > 0)
			reencode(&msg, nullptr);
		// One release serves envelopes decoded from either form.
		tlv_release_rts_msg_0(&msg, nullptr, fz_free, nullptr);
	}
	check(live_blocks == 0, "release left blocks behind");
	free_chain(chain);
}

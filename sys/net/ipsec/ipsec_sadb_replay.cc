// The anti-replay window of an inbound SA (RFC 4303 3.4.3): the last
// sequence number seen and a bitmap of the window below it. Sequence
// numbers never cycle: once an SA has counted 2^32 - 1 packets it refuses
// every further one.

#include "net/ipsec/ipsec_sadb.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Bit k of the window (k = 0 for the last sequence number).
uint8_t *
window_byte(const sadb_replay *r, uint32_t k, uint8_t *mask)
{
	*mask = uint8_t(1u << (k % 8));
	return r->bitmap + (r->wsize - 1 - k / 8);
}

bool
window_bit(const sadb_replay *r, uint32_t k)
{
	uint8_t mask;
	return (*window_byte(r, k, &mask) & mask) != 0;
}

void
window_set(sadb_replay *r, uint32_t k)
{
	uint8_t mask;
	*window_byte(r, k, &mask) |= mask;
}

} // namespace

void
vshiftl(uint8_t *bitmap, uint32_t bits, uint32_t len)
{
	for (uint32_t done = 0; done < bits;) {
		const uint32_t step = bits - done < 8 ? bits - done : 8;
		for (uint32_t i = 0; i < len; i++) {
			if (i > 0 && step < 8)
				bitmap[i - 1] |= uint8_t(bitmap[i] >> (8 - step));
			else if (i > 0)
				bitmap[i - 1] = bitmap[i];
			bitmap[i] = step < 8 ? uint8_t(bitmap[i] << step) : 0;
		}
		done += step;
	}
}

int
ipsec_chkreplay(uint32_t seq, const ipsec_sadb_entry *sa)
{
	if (sa == nullptr)
		panic("ipsec_chkreplay: NULL pointer was passed.\n");
	const sadb_replay *r = &sa->sadbe_replay;
	if (r->wsize == 0)
		return 1;
	if (seq == 0)
		return 0;
	if (r->count == 0 || seq > r->lastseq)
		return 1;
	const uint32_t d = r->lastseq - seq;
	if (d >= r->wsize * 8)
		return 0;
	return window_bit(r, d) ? 0 : 1;
}

int
ipsec_updatereplay(uint32_t seq, ipsec_sadb_entry *sa)
{
	if (sa == nullptr)
		panic("ipsec_updatereplay: NULL pointer was passed.\n");
	sadb_replay *r = &sa->sadbe_replay;
	const uint32_t bits = r->wsize * 8;
	if (r->wsize != 0) {
		if (seq == 0)
			return 1;
		if (r->count == 0) {
			memset(r->bitmap, 0, r->wsize);
			r->lastseq = seq;
			window_set(r, 0);
		} else if (seq > r->lastseq) {
			const uint32_t d = seq - r->lastseq;
			if (d < bits)
				vshiftl(r->bitmap, d, r->wsize);
			else
				memset(r->bitmap, 0, r->wsize);
			window_set(r, 0);
			r->lastseq = seq;
		} else {
			const uint32_t d = r->lastseq - seq;
			if (d >= bits || window_bit(r, d))
				return 1;
			window_set(r, d);
		}
	}
	if (r->count == 0xffffffffu) {
		r->overflow++;
		return 1;
	}
	r->count++;
	return 0;
}

} // namespace kernel

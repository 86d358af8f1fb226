// Reading a CLNP header: its address fields, segmentation part and
// options, bounded by the header length, and the route lookup key.

#include "netiso/clnp.h"

#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Walks a header once, front to back, and turns its variable parts into pointers, lengths and
// offsets that later stages use without walking it again. clnp_parse goes first, since its opt_off
// tells the caller where clnp_opt_sanity is to start. Its dst and src point into the header, so
// they go stale when the buffer is moved. clnp_key_extract parses again by itself and copies the
// addresses out, while clnp_data_ck settles the packet's length.
int
clnp_parse(const uint8_t *hdr, clnp_parsed *p)
{
	*p = {};
	const int hlen = hdr[1];
	int off = CLNP_FIXLEN;
	// Each address: a length byte 1..20 and its bytes inside the header.
	for (int i = 0; i < 2; i++) {
		if (off >= hlen)
			return 4;
		uint8_t n = hdr[off];
		if (n < 1 || n > ISO_ADDR_MAX || off + 1 + n > hlen)
			return 4;
		if (i == 0) {
			p->dst_len = n;
			p->dst = hdr + off + 1;
		} else {
			p->src_len = n;
			p->src = hdr + off + 1;
		}
		off += 1 + n;
	}
	uint8_t type = hdr[4] & CNF_TYPE;
	// An error report has no segmentation part, whatever its flag says. With two 20-byte addresses
	// the part starts at 9 + 21 + 21 = 51 and the options at 57.
	if ((hdr[4] & CNF_SEG_OK) && type != CLNP_ER) {
		if (off + int(sizeof(clnp_segment)) > hlen)
			return 6;
		p->has_seg = true;
		memcpy(&p->seg, hdr + off, sizeof p->seg);
		off += int(sizeof(clnp_segment));
	}
	p->opt_off = off;
	return 0;
}

namespace {

enum : uint8_t {
	R_INCOMPLETE = 0x06, R_SYNTAX = 0x04, R_DUPOPT = 0x07, R_SRCRT_SYNTAX = 0x91,
	R_UNSUPP_OPT = 0xb0,
};

// Bits of the options met once.
enum : unsigned {
	SEEN_QOS = 1, SEEN_SECURE = 2, SEEN_SRCRT = 4, SEEN_RECRT = 8, SEEN_PAD = 16,
	SEEN_PRIOR = 32,
};

bool
once(unsigned &seen, unsigned bit)
{
	if (seen & bit)
		return false;
	seen |= bit;
	return true;
}

// Entries of a length byte and an address, from at to exactly end.
bool
entries_fit(const uint8_t *at, const uint8_t *end)
{
	// A length byte that leads past end leaves at beyond it, so the final comparison fails; an
	// empty list passes.
	while (at < end)
		at += 1 + *at;
	return at == end;
}

} // namespace

int
clnp_opt_sanity(const mbuf *m, const uint8_t *opts, int len, clnp_option_index *oidx)
{
	const auto *base = reinterpret_cast<const uint8_t *>(m->data);
	const uint8_t *end = opts + len;
	unsigned seen = 0;
	while (opts < end) {
		// The first test guards the read of opts[1]: a lone trailing byte counts as incomplete.
		if (end - opts < 2 || end - opts < 2 + opts[1])
			return R_INCOMPLETE;
		const uint8_t code = opts[0];
		const uint8_t olen = opts[1];
		const uint8_t *v = opts + 2;
		const uint8_t *oend = v + olen;
		// Offsets count from the first buffer's data, so opts must point into that buffer.
		const uint16_t voff = uint16_t(v - base);
		switch (code) {
		case CLNPOVAL_ERREAS:
			if (olen != 2)
				return R_SYNTAX;
			oidx->cni_er_reason = v[0];
			break;
		case CLNPOVAL_QOS:
			if (!once(seen, SEEN_QOS))
				return R_DUPOPT;
			// Below 192 the low six bits must be clear: 0x40 and 0x80 pass, 0x41 does not, and
			// 0xc0 to 0xff all pass.
			if (olen < 1 || v[0] < 64 || (v[0] < 192 && (v[0] & 0x3f) != 0))
				return R_SYNTAX;
			oidx->cni_qos_formatp = voff;
			oidx->cni_qos_len = olen;
			break;
		case CLNPOVAL_SECURE:
			if (!once(seen, SEEN_SECURE))
				return R_DUPOPT;
			if (olen < 1 || v[0] < 64 || (v[0] & 0x3f) != 0)
				return R_SYNTAX;
			oidx->cni_securep = voff;
			oidx->cni_secure_len = olen;
			break;
		case CLNPOVAL_SRCRT: {
			if (!once(seen, SEEN_SRCRT))
				return R_DUPOPT;
			if (olen < 2 || v[0] >= 2)
				return R_SRCRT_SYNTAX;
			// The offset counts from the option's code byte, one-based
			// in the value: the first entry lies at offset 3.
			const uint8_t *next = opts + v[1] + 1;
			if (next < v + 2 || next > oend || !entries_fit(next, oend))
				return R_SRCRT_SYNTAX;
			oidx->cni_srcrt_s = voff;
			oidx->cni_srcrt_len = olen;
			break;
		}
		case CLNPOVAL_RECRT:
			if (!once(seen, SEEN_RECRT))
				return R_DUPOPT;
			if (olen < 2)
				return R_INCOMPLETE;
			if (v[0] >= 2)
				return R_SYNTAX;
			// 255 is exempt from the range. Otherwise, with olen 10, v[1] may run from 3, the
			// first byte after the two fixed ones, to 11, the option's end.
			if (v[1] != 255 && (opts + v[1] + 1 < v + 2 || opts + v[1] + 1 > oend))
				return R_SYNTAX;
			oidx->cni_recrtp = voff;
			oidx->cni_recrt_len = olen;
			break;
		case CLNPOVAL_PAD:
			if (!once(seen, SEEN_PAD))
				return R_DUPOPT;
			break;
		case CLNPOVAL_PRIOR:
			if (!once(seen, SEEN_PRIOR))
				return R_DUPOPT;
			if (olen != 1)
				return R_SYNTAX;
			// The offset fits a byte because clnp_recv_input admits no header longer than 254
			// bytes.
			oidx->cni_priorp = uint8_t(voff);
			break;
		default:
			return R_UNSUPP_OPT;
		}
		opts = oend;
	}
	return 0;
}

void
clnp_key_extract(clnp_route_key *key, const iff *f, const uint8_t *hdr)
{
	memset(key, 0, sizeof *key);
	clnp_parsed p;
	// A missing segmentation part still leaves both addresses read, so the key is filled; with a
	// bad address it stays all zero.
	if (clnp_parse(hdr, &p) != 0 && (p.dst == nullptr || p.src == nullptr))
		return;
	key->crk_afbyte = f != nullptr ? f->iff_af : 0;
	memcpy(key->crk_seglen, hdr + 5, 2);
	be32_put(key->crk_ifindex, f != nullptr && f->iff_ifl != nullptr
	    ? f->iff_ifl->ifl_index : 0xffffffffu);
	memcpy(key->crk_dst, p.dst, p.dst_len);
	memcpy(key->crk_src, p.src, p.src_len);
}

mbuf *
clnp_data_ck(mbuf *m, int seglen)
{
	int have = m_pkthdr(m).len;
	if (have < seglen) {
		clnp_stat.cns_toosmall++;
		clnp_discard(m, 0x06);
		return nullptr;
	}
	// A negative count trims the tail: 60 bytes received for a seglen of 52 lose their last 8,
	// such as link padding.
	if (have > seglen)
		m_adj(m, seglen - have);
	return m;
}

} // namespace kernel

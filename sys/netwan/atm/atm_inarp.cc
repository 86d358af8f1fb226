// Inverse ATMARP: requests are answered, replies and everything else are
// counted and dropped; no address is ever learnt (atm_input.h).

#include "netwan/atm/atm_input.h"

#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

// Checks an InATMARP request in place and turns the same mbuf into its reply. atm_arp strips the
// LLC/SNAP header, has atm_inarp_check read the lengths into an atm_inarp_req, and passes that to
// atmarp_reply, which sizes the reply, has it written over the request and sends it. The later
// steps rely on the lengths in that struct, so a request must pass the check before it reaches
// them.
constexpr uint32_t FIXED = 12, SNAP = 8;
constexpr uint16_t HW_ATM = 19, PR_IP = 0x0800, OP_INREQ = 8, OP_INREPLY = 9;
constexpr uint8_t LEN_MASK = 0x3f;

} // namespace

int
atm_inarp_check(const uint8_t *p, uint32_t len, atm_inarp_req *out)
{
	if (len < FIXED)
		return INARP_SHORT;
	if (be16_get(p) != HW_ATM || be16_get(p + 2) != PR_IP)
		return INARP_TYPE;
	atm_inarp_req r;
	// Masked to six bits, so a length is at most 63; srcf in atm_inarp_reply_build is sized from
	// that bound, 2 * 63 + 4 = 130 bytes.
	r.shtl = p[4] & LEN_MASK;
	r.sstl = p[5] & LEN_MASK;
	r.spln = p[8];
	r.thtl = p[9] & LEN_MASK;
	r.tstl = p[10] & LEN_MASK;
	r.tpln = p[11];
	if (be16_get(p + 6) != OP_INREQ || r.thtl != 0 || r.tstl != 0)
		return INARP_OP;
	if ((r.spln != 0 && r.spln != 4) || (r.tpln != 0 && r.tpln != 4))
		return INARP_ADDRLEN;
	// The lengths are known only now, so the size is tested a second time: with shtl 20 and spln 4
	// the request needs 12 + 20 + 4 = 36 bytes.
	if (len < FIXED + r.shtl + r.sstl + r.spln + r.thtl + r.tstl + r.tpln)
		return INARP_SHORT;
	*out = r;
	return -1;
}

uint32_t
atm_inarp_reply_build(uint8_t *p, const atm_inarp_req &r, const uint8_t *own)
{
	const uint8_t ownlen = own != nullptr ? 4 : 0;
	const uint32_t src = uint32_t(r.shtl) + r.sstl + r.spln;
	// The request's source fields become the target fields, behind the
	// own address.
	uint8_t srcf[2 * LEN_MASK + 4];
	// Saved first, because an own address written at the same offset would overwrite the first
	// four source bytes.
	memcpy(srcf, p + FIXED, src);
	const uint8_t shtl = p[4], sstl = p[5];
	p[6] = 0;
	p[7] = OP_INREPLY;
	p[9] = shtl;
	p[10] = sstl;
	p[4] = p[5] = 0;
	p[11] = r.spln;
	p[8] = ownlen;
	if (ownlen != 0)
		memcpy(p + FIXED, own, 4);
	memcpy(p + FIXED + ownlen, srcf, src);
	return FIXED + ownlen + src;
}

void
atm_arp(mbuf *m, ifl *l, vpci_node *n)
{
	n->vn_inarp[INARP_LASTREQ] = uint32_t(time_second);
	iff *f = iff_find(l, 2);
	if (f == nullptr) {
		n->vn_inarp[INARP_NOFAMILY]++;
		m_freem(m);
		return;
	}
	m_adj(m, int(SNAP));
	atm_inarp_req r;
	const int bad = atm_inarp_check(mtod<const uint8_t *>(m), uint32_t(m->len), &r);
	if (bad >= 0) {
		n->vn_inarp[bad]++;
		m_freem(m);
		return;
	}
	// Tested after the format, so a malformed request is counted under its own fault even where
	// InATMARP is disabled.
	if (!(n->vn_flags & VN_INARP)) {
		n->vn_inarp[INARP_DISABLED]++;
		m_freem(m);
		return;
	}
	atmarp_reply(f, l, n, m, r);
	n->vn_inarp[INARP_ANSWERED]++;
}

void
atmarp_reply(iff *f, ifl *l, vpci_node *n, mbuf *m, const atm_inarp_req &r)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	const uint32_t h = a->aifd_linkhdr;
	// The request's card cookie and LLC/SNAP header are still in front.
	if (uint32_t(m_leadingspace(m)) < h) {
		n->vn_inarp[INARP_BUILDFAIL]++;
		m_freem(m);
		return;
	}
	const uint8_t *own = f->iff_addrs != nullptr ? f->iff_addrs->ifa_addr : nullptr;
	const uint32_t reqlen = FIXED + r.shtl + r.sstl + r.spln + r.thtl + r.tstl + r.tpln;
	const uint32_t newlen = FIXED + r.shtl + r.sstl + r.spln + (own != nullptr ? 4 : 0);
	// The reply outgrows the request only when an own address goes in where tpln was 0: 36 bytes
	// then become 40, and the extra four must fit in the first mbuf or its trailing space.
	if (newlen > reqlen && uint32_t(m->len) < newlen &&
	    uint32_t(m_trailingspace(m)) < newlen - uint32_t(m->len)) {
		n->vn_inarp[INARP_BUILDFAIL]++;
		m_freem(m);
		return;
	}
	if (m_pkthdr(m).len > int32_t(m->len))
		m_adj(m, int(m->len) - m_pkthdr(m).len);
	(void)atm_inarp_reply_build(mtod<uint8_t *>(m), r, own);
	// Brings the request's stripped link header back into view, to serve as the reply's.
	m->data -= h;
	m->len = int32_t(h + newlen);
	m_pkthdr(m).len = m->len;
	auto *p = mtod<uint8_t *>(m);
	if (a->aifd_gen) {
		const uint32_t w[2] = {n->vn_cookie, n->vn_cookie2};
		for (int i = 0; i < 2; i++)
			for (int b = 0; b < 4; b++)
				p[4 * i + b] = uint8_t(w[i] >> (24 - 8 * b));
	}
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	atm_count_output(l, n, uint32_t(m->len - 1), 1);
	n->vn_inarp[INARP_SENT]++;
	n->vn_inarp[INARP_LASTREPLY] = uint32_t(time_second);
	if (d->ifd_m.output != nullptr)
		(void)d->ifd_m.output(d, m);
	else
		m_freem(m);
}

} // namespace kernel

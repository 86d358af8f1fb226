// Reassembly of segmented PDUs addressed to the router: one record per
// datagram (source, destination, identifier) with its non-overlapping
// pieces in order, aged by the slow timer. A sender's segments pin
// buffers until their datagram completes or ages out, so the records and
// the bytes they hold are bounded; past the bound the oldest record goes.

#include "netiso/clnp.h"
#include "netiso/iso_debug.h"

#include "netinet/frag_bounds.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_TEMP);

struct clnp_frag_entry {
	uint32_t cfr_first;
	uint32_t cfr_last;
	mbuf *cfr_data;		// the piece's data bytes only
	clnp_frag_entry *cfr_next;
};

struct clnp_reass_entry {
	iso_address cfl_src;
	iso_address cfl_dst;
	uint16_t cfl_id;
	uint8_t cfl_ttl;
	uint16_t cfl_last;
	mbuf *cfl_orighdr;
	clnp_frag_entry *cfl_frags;
	clnp_reass_entry *cfl_next;
	frag_held cfl_held;
};

clnp_reass_entry *clnp_frags;
frag_bounds clnp_frag_bounds = {
	FRAG_FRAGS_PER_DATAGRAM, FRAG_BYTES_PER_DATAGRAM, -1, -1, {},
};
// Records dropped to keep inside the bounds.
uint32_t clnp_reass_evicted;

namespace {

frag_held
holding(const clnp_reass_entry *r)
{
	frag_held h = {0, frag_chain_bytes(r->cfl_orighdr)};
	for (const clnp_frag_entry *f = r->cfl_frags; f != nullptr; f = f->cfr_next) {
		h.frags++;
		h.bytes += frag_chain_bytes(f->cfr_data) + uint32_t(sizeof *f);
	}
	return h;
}

void
unlink(clnp_reass_entry *r)
{
	for (clnp_reass_entry **pp = &clnp_frags; *pp != nullptr; pp = &(*pp)->cfl_next)
		if (*pp == r) {
			*pp = r->cfl_next;
			return;
		}
}

// Releases the record's pieces and header copy, counting each, and the
// record itself; returns the record that followed it.
clnp_reass_entry *
clnp_freefrags(clnp_reass_entry *r)
{
	clnp_reass_entry *next = r->cfl_next;
	unlink(r);
	frag_account(&clnp_frag_bounds, &r->cfl_held, {0, 0});
	while (clnp_frag_entry *f = r->cfl_frags) {
		r->cfl_frags = f->cfr_next;
		m_freem(f->cfr_data);
		free(f, M_TEMP);
		clnp_stat.cns_fragdropped++;
	}
	if (r->cfl_orighdr != nullptr) {
		m_freem(r->cfl_orighdr);
		clnp_stat.cns_fragdropped++;
	}
	free(r, M_TEMP);
	return next;
}

clnp_reass_entry *
oldest_but(clnp_reass_entry *keep)
{
	clnp_reass_entry *o = nullptr;
	for (clnp_reass_entry *r = clnp_frags; r != nullptr; r = r->cfl_next)
		if (r != keep)
			o = r;
	return o;
}

clnp_reass_entry *
clnp_newpkt(mbuf *m, const iso_address *src, const iso_address *dst, uint16_t id, int hlen,
    int total)
{
	auto *r = static_cast<clnp_reass_entry *>(malloc(sizeof(clnp_reass_entry), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	mbuf *h = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (h == nullptr || hlen > MHLEN) {
		if (h != nullptr)
			m_freem(h);
		free(r, M_TEMP);
		return nullptr;
	}
	h->len = 0;
	m_pkthdr(h).len = 0;
	m_pkthdr(h).rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
	m_pkthdr(h).rcv_nh_index = m_pkthdr(m).rcv_nh_index;
	h->flags |= m->flags & M_COPYFLAGS & ~M_PKTHDR;
	m_copydata(m, 0, hlen, mtod<uint8_t *>(h));
	h->len = hlen;
	m_pkthdr(h).len = hlen;
	r->cfl_src = *src;
	r->cfl_dst = *dst;
	r->cfl_id = id;
	r->cfl_ttl = mtod<const uint8_t *>(m)[3];
	r->cfl_last = uint16_t(total - hlen - 1);
	r->cfl_orighdr = h;
	r->cfl_next = clnp_frags;
	clnp_frags = r;
	return r;
}

// Places the piece [first, last] (its data in d), trimmed against its
// neighbours; false when nothing of it was new.
bool
clnp_insert_frag(clnp_reass_entry *r, uint32_t first, uint32_t last, mbuf *d)
{
	clnp_frag_entry **pp = &r->cfl_frags;
	clnp_frag_entry *prev = nullptr;
	while (*pp != nullptr && (*pp)->cfr_first <= first) {
		prev = *pp;
		pp = &(*pp)->cfr_next;
	}
	if (prev != nullptr && first <= prev->cfr_last) {
		if (last <= prev->cfr_last) {
			m_freem(d);
			return false;
		}
		m_adj(d, int(prev->cfr_last + 1 - first));
		first = prev->cfr_last + 1;
	}
	// Later pieces the new one covers whole go; one it reaches into
	// trims the new one's tail.
	while (*pp != nullptr && (*pp)->cfr_first <= last) {
		clnp_frag_entry *n = *pp;
		if (n->cfr_last <= last && n->cfr_first >= first) {
			*pp = n->cfr_next;
			m_freem(n->cfr_data);
			free(n, M_TEMP);
			clnp_stat.cns_fragdropped++;
			continue;
		}
		m_adj(d, -int(last - n->cfr_first + 1));
		last = n->cfr_first - 1;
		break;
	}
	auto *f = static_cast<clnp_frag_entry *>(malloc(sizeof(clnp_frag_entry), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (f == nullptr) {
		m_freem(d);
		return false;
	}
	f->cfr_first = first;
	f->cfr_last = last;
	f->cfr_data = d;
	f->cfr_next = *pp;
	*pp = f;
	if (iso_debug(D_REASS))
		printf("clnp_insert_frag: [%u-%u]\n", first, last);
	return true;
}

// The datagram when one run of pieces spans it, the record gone.
mbuf *
clnp_comp_pdu(clnp_reass_entry *r)
{
	uint32_t next = 0;
	for (const clnp_frag_entry *f = r->cfl_frags; f != nullptr; f = f->cfr_next) {
		if (f->cfr_first != next)
			return nullptr;
		next = f->cfr_last + 1;
	}
	if (next != uint32_t(r->cfl_last) + 1)
		return nullptr;
	mbuf *h = r->cfl_orighdr;
	r->cfl_orighdr = nullptr;
	uint32_t len = uint32_t(h->len);
	while (clnp_frag_entry *f = r->cfl_frags) {
		r->cfl_frags = f->cfr_next;
		len += f->cfr_last - f->cfr_first + 1;
		m_cat(h, f->cfr_data);
		free(f, M_TEMP);
	}
	m_pkthdr(h).len = int32_t(len);
	uint8_t *c = mtod<uint8_t *>(h);
	be16_put(c + 5, uint16_t(len));
	c[4] &= uint8_t(~CNF_MORE_SEGS);
	// Nothing of the record is left to count.
	(void)clnp_freefrags(r);
	return h;
}

} // namespace

mbuf *
clnp_reass(mbuf *m, const iso_address *src, const iso_address *dst, const clnp_segment *seg)
{
	const uint8_t *c = mtod<const uint8_t *>(m);
	const int hlen = c[1];
	const int seglen = be16_get(c + 5);
	const uint16_t id = be16_get(seg->cng_id);
	const uint32_t first = be16_get(seg->cng_off);
	const int total = be16_get(seg->cng_tot_len);
	clnp_reass_entry *r = clnp_frags;
	for (; r != nullptr; r = r->cfl_next)
		if (r->cfl_id == id && iso_addrmatch1(&r->cfl_src, src) &&
		    iso_addrmatch1(&r->cfl_dst, dst))
			break;
	if (iso_debug(D_REASS))
		printf(r != nullptr ? "clnp_reass: found packet\n" : "clnp_reass: new packet!\n");
	if (seglen <= hlen || total <= hlen || m_pkthdr(m).len != seglen) {
		clnp_stat.cns_fragdropped++;
		m_freem(m);
		return nullptr;
	}
	if (r == nullptr && (r = clnp_newpkt(m, src, dst, id, hlen, total)) == nullptr) {
		clnp_stat.cns_fragdropped++;
		clnp_discard(m, 0x03);
		return nullptr;
	}
	const uint32_t last = first + uint32_t(seglen - hlen) - 1;
	if (last > r->cfl_last) {
		// Past the datagram the record was made for.
		clnp_stat.cns_fragdropped++;
		m_freem(m);
		return nullptr;
	}
	m_adj(m, hlen);
	mbuf *d = frag_unclustered(m, uint32_t(seglen - hlen));
	if (d != nullptr && (d->flags & M_PKTHDR)) {
		m_tag_delete_chain(d, nullptr);
		m_setflags(d, d->flags & ~M_PKTHDR);
	}
	if (d == nullptr || !clnp_insert_frag(r, first, last, d)) {
		clnp_stat.cns_fragdropped++;
		return nullptr;
	}
	frag_account(&clnp_frag_bounds, &r->cfl_held, holding(r));
	if (mbuf *whole = clnp_comp_pdu(r))
		return whole;
	if (frag_datagram_over(&clnp_frag_bounds, &r->cfl_held)) {
		clnp_reass_evicted++;
		(void)clnp_freefrags(r);
		return nullptr;
	}
	(void)frag_trim(&clnp_frag_bounds, r, oldest_but, [](clnp_reass_entry *v) {
		clnp_reass_evicted++;
		(void)clnp_freefrags(v);
	});
	return nullptr;
}

void
clnp_slowtimo()
{
	clnp_reass_entry *r = clnp_frags;
	while (r != nullptr) {
		if (r->cfl_ttl <= 1) {
			r = clnp_freefrags(r);
			clnp_stat.cns_fragtimeout++;
		} else {
			r->cfl_ttl--;
			r = r->cfl_next;
		}
	}
}

void
clnp_drain()
{
	while (clnp_frags != nullptr)
		(void)clnp_freefrags(clnp_frags);
}

void
clnp_reass_init()
{
	frag_bounds_init(&clnp_frag_bounds);
}

} // namespace kernel

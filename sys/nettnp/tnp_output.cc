// TNP output: header, checksum of the upper protocol, fragmentation to the
// neighbour's MTU, and hand-over to the neighbour's output routine or to
// the loopback queue.

#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "vlx/vlx_caps.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

uint16_t tnp_seq;
tnpstat_t tnpstat;

void
tnp_dostats(const uint8_t *hdr, int direction)
{
	uint64_t *c = direction == 0 ? tnpstat.in : tnpstat.out;
	tnp_hdr_info h = tnp_hdr_parse(hdr);
	if (h.dst == TNP_ADDR_BCAST)
		c[TNPS_BCAST]++;
	else
		c[TNPS_UNICAST]++;
	if (h.frag != 0)
		c[TNPS_FRAGS]++;
	c[TNPS_PROTO0 + (h.proto > 6 ? 0 : h.proto)]++;
	c[TNPS_VERS0 + (h.version & 3)]++;
}

namespace {

// Sum range of the checksum: the address fields, then the payload.
void
tnp_sum_range(int hdrlen, int payload, int *off, int *len)
{
	*off = hdrlen == 16 ? 8 : 6;
	*len = payload + (hdrlen == 16 ? 8 : 2);
}

int
tnp_sum_field(int proto)
{
	return proto == TNP_PROTO_RDP ? 16 : proto == TNP_PROTO_UDP ? 6 : -1;
}

} // namespace

int
tnp_setsum(int proto, mbuf **mp, int len)
{
	if (proto == TNP_PROTO_HELLO || proto == TNP_PROTO_CONTROL || proto == TNP_PROTO_TTP)
		return 0;
	int field = tnp_sum_field(proto);
	if (field < 0) {
		m_freem(*mp);
		*mp = nullptr;
		return EPROTONOSUPPORT;
	}
	mbuf *m = *mp;
	int hdrlen = tnp_hdrlen_of(uint8_t(m->data[0]));
	int need = hdrlen + (proto == TNP_PROTO_RDP ? 20 : 8);
	if (m->len < need) {
		m = m_pullup(m, need);
		*mp = m;
		if (m == nullptr)
			return ENOBUFS;
	}
	uint8_t *sum = reinterpret_cast<uint8_t *>(m->data) + hdrlen + field;
	sum[0] = sum[1] = 0;
	int off, n;
	tnp_sum_range(hdrlen, len, &off, &n);
	uint16_t s = m_cksum(m, off, n);
	if (s == 0)
		s = 0xffff;
	memcpy(sum, &s, 2);
	return 0;
}

int
tnp_checksum(mbuf *m)
{
	uint8_t b0 = uint8_t(m->data[0]);
	int hdrlen = tnp_hdrlen_of(b0);
	int off, n;
	tnp_sum_range(hdrlen, be16_get(m->data + 2), &off, &n);
	if (off + n > m_pkthdr(m).len)
		return 1;	// shorter than it says: never good
	return m_cksum(m, off, n);
}

mbuf *
tnp_fragment(mbuf *m, int mtu)
{
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	int hdrlen = tnp_hdrlen_of(h[0]);
	int p = mtu - hdrlen;
	int n = be16_get(h + 2);
	if (p >= n) {
		h[1] = 0;
		return m;
	}
	if (p <= 0) {
		m_freem(m);
		return nullptr;
	}
	// The fragment byte numbers at most 127 fragments after the first: a
	// neighbour MTU that small for a packet this large cannot carry it.
	if ((hdrlen + n - mtu + p - 1) / p > TNP_FRAG_INDEX) {
		m_freem(m);
		return nullptr;
	}
	mbuf *first = nullptr, **tail = &first, *last = nullptr;
	int index = 1;
	for (int off = mtu; off < hdrlen + n; off += p, index++) {
		int chunk = hdrlen + n - off < p ? hdrlen + n - off : p;
		mbuf *f = m_gethdr(M_DONTWAIT, MT_DATA);
		mbuf *data = f != nullptr ? m_copym(m, off, chunk, M_DONTWAIT) : nullptr;
		if (data == nullptr) {
			if (f != nullptr)
				m_freem(f);
			m_freem_list(first);
			m_freem(m);
			return nullptr;
		}
		f->data += 32;	// room for the link header
		memcpy(f->data, h, hdrlen);
		f->len = hdrlen;
		tnp_hdr_set_frag(reinterpret_cast<uint8_t *>(f->data), uint8_t(index | TNP_FRAG_MORE),
		    uint16_t(chunk));
		f->next = data;
		m_pkthdr(f).len = hdrlen + chunk;
		m_pkthdr(f).rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
		*tail = f;
		tail = &f->nextpkt;
		last = f;
	}
	if (last != nullptr)
		reinterpret_cast<uint8_t *>(last->data)[1] &= ~TNP_FRAG_MORE;
	m_adj(m, mtu - m_pkthdr(m).len);
	h = reinterpret_cast<uint8_t *>(m->data);
	tnp_hdr_set_frag(h, TNP_FRAG_MORE, uint16_t(p));
	m->nextpkt = first;
	return m;
}

bool
tnp_addressed_to_me(uint32_t dst)
{
	return (dst != 0 && (dst == tnp_local_addr || dst == tnp_addr_chassis_server)) ||
	    dst == TNP_ADDR_BCAST_V1 || dst == TNP_ADDR_BCAST;
}

namespace {

uint32_t
tnp_source_for(tcb *cb)
{
	if (cb != nullptr && cb->tcb_laddr.stnp_addr != 0 &&
	    (cb->tcb_laddr.stnp_addr == tnp_local_addr ||
		cb->tcb_laddr.stnp_addr == tnp_addr_chassis_server))
		return cb->tcb_laddr.stnp_addr;
	// The master of a standalone or switch chassis, or of a line-card
	// chassis in a multichassis system, speaks as the chassis server: the
	// boards talk to that address, so what this engine sends without a
	// connection (a reset, an echo reply, a hello) must come from it too.
	if ((vlx_cap_p->is_main_master || vlx_cap_p->is_lcc_master_mc) &&
	    tnp_addr_chassis_server != 0)
		return tnp_addr_chassis_server;
	return tnp_local_addr;
}

int
tnp_send_one(tnp_neighbor *nb, mbuf *m, uint32_t dst)
{
	if (dst != 0 && (dst == tnp_local_addr || dst == tnp_addr_chassis_server)) {
		// The loopback queue: its limits bound what a looping sender
		// can pin; a packet over them is dropped like any full queue.
		if (!ifq_enqueue(&tnplocalq, m)) {
			m_freem(m);
			return ENOBUFS;
		}
		schednetisr(NETISR_TNP);
		return 0;
	}
	return nb->output(nb, m);
}

} // namespace

int
tnp_output(mbuf *m, uint32_t dst, int proto, ifl *ifp, tcb *cb, int version)
{
	if (dst == TNP_ADDR_BCAST_V1) {
		version = 1;
		dst = TNP_ADDR_BCAST;
	}
	tnp_neighbor *nb = dst != 0 ? tnp_neighbor_lookup(dst, ifp) : nullptr;
	if (nb == nullptr) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	if (version == 0)
		version = nb->version;
	if (ifp == nullptr && dst == TNP_ADDR_BCAST) {
		// One copy to every further interface with a broadcast entry.
		ifl *prev = nb->interface;
		for (tnp_neighbor *o = tnp_neighbor_lookup_next(dst, prev); o != nullptr;
		     o = tnp_neighbor_lookup_next(dst, prev)) {
			mbuf *c = m_copypacket(m, M_DONTWAIT);
			if (c == nullptr) {
				m_freem(m);
				return ENOBUFS;
			}
			(void)tnp_output(c, dst, proto, o->interface, cb, version);
			prev = o->interface;
		}
	}
	int hdrlen = tnp_hdrlen_for_version(version);
	int payload = m_pkthdr(m).len;
	m = tnp_mprepend(m, hdrlen);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	memset(h, 0, hdrlen);
	h[0] = uint8_t((version & 0xf) << 4 | (proto & 0xf));
	be16_put(h + 2, uint16_t(payload));
	be16_put(h + 4, tnp_seq++);
	uint32_t src = tnp_source_for(cb);
	if (hdrlen == 16) {
		be32_put(h + 8, dst);
		be32_put(h + 12, src);
	} else {
		h[6] = uint8_t(dst);
		h[7] = uint8_t(src);
	}
	int error = tnp_setsum(proto, &m, payload);
	if (error != 0)
		return error;
	if (payload > nb->mtu - hdrlen) {
		m = tnp_fragment(m, nb->mtu);
		if (m == nullptr)
			return ENOBUFS;
	} else {
		reinterpret_cast<uint8_t *>(m->data)[1] = 0;
	}
	tnp_dostats(reinterpret_cast<uint8_t *>(m->data), 1);
	error = 0;
	while (m != nullptr) {
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		error = tnp_send_one(nb, m, dst);
		m = next;
	}
	return error;
}

} // namespace kernel

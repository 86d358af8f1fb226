// The ISO input queue (netisr 4), which identifies the sender of each
// frame and dispatches by protocol identifier, and the second CLNP queue
// (netisr 21), which hands each PDU to the next hop its lookup chose.

#include "netiso/clnp.h"
#include "netiso/esis.h"
#include "netiso/iso_var.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "sys/domain.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

// Received frames go through esisintr, which works out the sender's link address, makes the header
// contiguous and hands the PDU to clnp_recv_input or to the handler its first byte selects in
// clnl_protox. For the second queue, clnp_second_stage stamps a PDU with its next hop's index and
// takes a reference on that hop; clnlintr finds the hop by the index, sends the PDU and drops the
// reference. clnp_init sizes and registers that queue, so it has to run first.
ifqueue esisintrq;
ifqueue clnlintr_Q;
int clnpqmaxlen = 200;
int iso_max_intr_pkts = 50;
clnl_input_t clnl_protox[256];
uint8_t clnp_protox[256];

void
esisintr(mbuf *m)
{
	esis_stat.es_taken++;
	iff *f = iso_recv_family(m);
	if (f == nullptr) {
		esis_stat.es_nofamily++;
		m_freem(m);
		return;
	}
	iso_link_address sdl = {};
	const iso_link_procs *p = iso_procs_of(f);
	if (p != nullptr && p->sdl != nullptr) {
		int strip = p->sdl(f, m, &sdl);
		// The result is the number of leading bytes to strip; a negative one refuses the frame,
		// and so does a count beyond the packet.
		if (strip < 0 || strip > m_pkthdr(m).len) {
			esis_stat.es_sdlrefused++;
			m_freem(m);
			return;
		}
		if (strip > 0)
			m_adj(m, strip);
	} else {
		sdl.sdl_len = ISO_LINKADDR_SIZE;
		sdl.sdl_family = ISO_AF_LINK;
		sdl.sdl_index = m_pkthdr(m).rcv_ifl_index;
		if (f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr)
			sdl.sdl_type = f->iff_ifl->ifl_ifd->ifd_type;
	}
	if (m->len < CLNP_FIXLEN && (m = m_pullup(m, CLNP_FIXLEN)) == nullptr) {
		esis_stat.es_nocontig++;
		return;
	}
	// Byte 1 is the header length, readable here because the fixed part is now contiguous.
	int hlen = mtod<const uint8_t *>(m)[1];
	if (hlen < CLNP_FIXLEN || hlen > CLNP_HDR_MAX) {
		esis_stat.es_badhlen++;
		m_freem(m);
		return;
	}
	if (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		esis_stat.es_badhlen++;
		return;
	}
	uint8_t id = mtod<const uint8_t *>(m)[0];
	if (id == ISO8473_CLNP) {
		clnp_recv_input(m);
		return;
	}
	if (clnl_protox[id] == nullptr) {
		esis_stat.es_nohandler++;
		m_freem(m);
		return;
	}
	if (clnl_protox[id](m, &sdl) == 0)
		esis_stat.es_accepted++;
}

int
clnp_second_stage(mbuf *m, rnh *nh)
{
	// The index travels in the packet because the queue carries nothing but mbufs.
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	if (netisr_direct) {
		ip_nh_ref(nh);
		clnlintr(m);
		return 0;
	}
	if (!ifq_enqueue(&clnlintr_Q, m)) {
		m_freem(m);
		return ENOBUFS;
	}
	// Taken only once the packet is queued, so a full queue leaves no reference to give back.
	ip_nh_ref(nh);
	schednetisr(NETISR_CLNP);
	return 0;
}

void
clnlintr(mbuf *m)
{
	// The queue's reference was taken under the index the packet names.
	rnh *held = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (held == nullptr || (held->rnh_kflags & RNHKF_DETACHED)) {
		clnp_stat.cns_nh_deleted++;
		m_freem(m);
	} else {
		held->rnh_packets++;
		held->rnh_bytes += uint32_t(m_pkthdr(m).len);
		(void)held->rnh_output(held, m, CLNP_RECEIVED);
	}
	// A detached next hop still carries the reference, so the drop path releases it too.
	if (held != nullptr)
		ip_nh_unref(held);
}

void
clnp_init()
{
	protosw *raw = pffindproto(AF_ISO, 255, SOCK_RAW);
	if (raw == nullptr)
		printf("clnl_init: no raw CLNP\n");
	else {
		clnp_protox[255] = uint8_t(raw - raw->pr_domain->dom_protosw);
		clnp_raw_input = raw->pr_input;
	}
	clnp_reass_init();
	ifq_init(&clnlintr_Q, "clnl_intr", clnpqmaxlen * 1000, clnpqmaxlen, iso_max_intr_pkts);
	netisr_register(NETISR_CLNP, clnlintr, &clnlintr_Q, NETISR_QUOTA);
}

} // namespace kernel

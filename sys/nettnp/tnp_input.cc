// TNP input: the software interrupt, link-header removal, header checks,
// the destination filter, reassembly and the demultiplexing by protocol;
// the echo service of the control protocol and the chassis setters.

#include "net/if_var.h"
#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint32_t tnp_local_addr;
uint32_t tnp_addr_chassis_server;
ifqueue tnpintrq;
ifqueue tnplocalq;
int tnp_max_intr_pkts = 50;
uint32_t tnp_bogus_packets;
tnp_cluster_ctx tnp_cluster;
static uint32_t tnp_bogus_mask = 1;

// Protocol-5 packets go to the forwarding-engine interface core's TTP
// input (which owns them), or, on a secondary cluster node, to the local
// TTP socket. The interface core's input is not built yet: without it
// they are dropped.
void (*tnp_ttp_input_hook)(mbuf *m);

void
tnp_init()
{
	tnp_seq = 0;
	tcblist = nullptr;
	int pkts = vlx_get_nmbclusters() / 4;
	if (pkts > 4166 || pkts <= 0)
		pkts = 4166;
	ifq_init(&tnpintrq, "tnpintrq", 1250000, pkts, tnp_max_intr_pkts);
	ifq_init(&tnplocalq, "tnplocalq", 1250000, pkts, tnp_max_intr_pkts);
	netisr_register(NETISR_TNP, tnpintr, &tnpintrq, NETISR_DRAINS);
	(void)tnp_ether_attach();
	if (tnp_cluster.cluster != 0)
		tnp_addr_chassis_server = ((tnp_cluster.node_index & 0x3f) << 24) |
		    ((tnp_cluster.cluster & 0xf) << 20) | 1;
}

void
tnpintr(mbuf *)
{
	int n = 0;
	while (mbuf *m = ifq_dequeue(&tnpintrq)) {
		tnp_receive(m);
		if (++n > tnp_max_intr_pkts) {
			netratelimit |= 1u << NETISR_TNP;
			schednetisr(NETISR_TNP);
			break;
		}
	}
	n = 0;
	while (mbuf *m = ifq_dequeue(&tnplocalq)) {
		tnp_loopback(m);
		if (++n > tnp_max_intr_pkts) {
			netratelimit |= 1u << NETISR_TNP;
			schednetisr(NETISR_TNP);
			break;
		}
	}
}

void
tnp_receive(mbuf *m)
{
	ifl *ifp = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (ifp == nullptr || tnp_local_addr == 0 ||
	    tnp_neighbor_lookup(tnp_local_addr, ifp) == nullptr) {
		tnp_bogus_packets++;
		if ((tnp_bogus_packets & 0xfff) == tnp_bogus_mask) {
			const char *name = ifp != nullptr && ifp->ifl_ifd != nullptr ?
			    ifp->ifl_ifd->ifd_name : "";
			kern_log(LOG_WARNING,
			    "%s received %d tnp packet(s) with no tnp family configured\n", name,
			    int(tnp_bogus_packets));
			tnp_bogus_mask <<= 1;
			if (tnp_bogus_mask > 4095)
				tnp_bogus_mask = 1;
		}
		m_freem(m);
		return;
	}
	if (m_pkthdr(m).len < 14) {
		m_freem(m);
		return;
	}
	uint8_t linkhdr[14];
	m_copydata(m, 0, 14, linkhdr);
	m_adj(m, 14);
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (memcmp(linkhdr, bcast, 6) == 0)
		m->flags |= M_LINK_BCAST;
	tnp_input(m, linkhdr);
}

void
tnp_loopback(mbuf *m)
{
	tnp_input(m, nullptr);
}

void
tnp_input(mbuf *m, const uint8_t *linkhdr)
{
	if (m_pkthdr(m).len < 8 || (m->len < 8 && (m = m_pullup(m, 8)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		return;
	}
	uint8_t b0 = uint8_t(m->data[0]);
	if (((b0 >> 4) & 3) == 0) {
		tnpstat.in[TNPS_VERS0 + ((b0 >> 4) & 3)]++;
		m_freem(m);
		return;
	}
	int hdrlen = tnp_hdrlen_of(b0);
	if (m_pkthdr(m).len < hdrlen) {
		m_freem(m);
		return;
	}
	if (m->len < hdrlen && (m = m_pullup(m, hdrlen)) == nullptr)
		return;
	tnp_dostats(reinterpret_cast<uint8_t *>(m->data), 0);
	tnp_hdr_info h = tnp_hdr_parse(reinterpret_cast<uint8_t *>(m->data));
	int want = hdrlen + h.len;
	// Reassembly, the checksums and the TTP input take the payload length
	// from the header: a packet that carries less is not passed on.
	if (m_pkthdr(m).len < want) {
		m_freem(m);
		return;
	}
	if (m_pkthdr(m).len > want)
		m_adj(m, want - m_pkthdr(m).len);
	if (!tnp_addressed_to_me(h.dst)) {
		m_freem(m);
		return;
	}
	m = tnp_reassemble(m);
	if (m == nullptr)
		return;
	switch (h.proto) {
	case TNP_PROTO_HELLO:
		if (linkhdr != nullptr) {
			tnp_hello_input(m, linkhdr);
			return;
		}
		// A looped-back hello carries no sender MAC for the table.
		m_freem(m);
		return;
	case TNP_PROTO_CONTROL:
		tnp_control_input(m);
		return;
	case TNP_PROTO_RDP:
		tnp_rdp_input(m);
		return;
	case TNP_PROTO_UDP:
		tnp_udp_input(m);
		return;
	case TNP_PROTO_TTP:
		if (tnp_cluster.cluster != 0 && tnp_cluster.node_state == 2) {
			// A secondary node hands TTP to its local socket without
			// the TNP header (its own length: a short header would
			// otherwise take the first TTP bytes with it).
			m_adj(m, hdrlen);
			if (ttp_appendrcvbuf(m) != 0)
				m_freem(m);
			return;
		}
		if (tnp_ttp_input_hook != nullptr) {
			tnp_ttp_input_hook(m);
			return;
		}
		m_freem(m);
		return;
	default:
		m_freem(m);
		return;
	}
}

void
tnp_dropQ(ifqueue *q)
{
	while (mbuf *m = ifq_dequeue(q))
		m_freem(m);
	tnpstat.in[TNPS_REASS_FLUSH]++;
}

namespace {

// The queued first fragment's header.
tnp_hdr_info
first_of(ifqueue *q)
{
	return tnp_hdr_parse(reinterpret_cast<uint8_t *>(q->ifq_head->data));
}

// The payload bytes a fragment holds, past its own header.
uint32_t
frag_payload(mbuf *f)
{
	int n = m_pkthdr(f).len - tnp_hdrlen_of(uint8_t(f->data[0]));
	return n > 0 ? uint32_t(n) : 0;
}

// The payload bytes of every queued fragment.
uint32_t
fraq_payload(ifqueue *q)
{
	mtx_guard g(&q->ifq_mtx);
	uint32_t n = 0;
	for (mbuf *f = q->ifq_head; f != nullptr; f = f->nextpkt)
		n += frag_payload(f);
	return n;
}

// The whole packet from the queued fragments: its length is what they
// hold, whatever their headers claim; one that would not fit the 16-bit
// length field is dropped whole.
mbuf *
tnp_join(ifqueue *q)
{
	if (fraq_payload(q) > 0xffff) {
		tnpstat.in[TNPS_FRAG_DROPS]++;
		tnp_dropQ(q);
		return nullptr;
	}
	mbuf *first = ifq_dequeue(q);
	uint8_t *fh = reinterpret_cast<uint8_t *>(first->data);
	uint32_t total = frag_payload(first);
	while (mbuf *f = ifq_dequeue(q)) {
		int hl = tnp_hdrlen_of(uint8_t(f->data[0]));
		m_adj(f, hl);
		int data = m_pkthdr(f).len;
		m_cat(first, f);
		m_pkthdr(first).len += data;
		total += uint32_t(data);
	}
	be16_put(fh + 2, uint16_t(total));
	return first;
}

} // namespace

mbuf *
tnp_reassemble(mbuf *m)
{
	tnp_hdr_info h = tnp_hdr_parse(reinterpret_cast<uint8_t *>(m->data));
	if (h.frag == 0)
		return m;
	tnp_neighbor *nb = tnp_neighbor_lookup(h.src, nullptr);
	if (nb == nullptr || !nb->fraq_ready) {
		tnpstat.in[TNPS_FRAG_DROPS]++;
		m_freem(m);
		return nullptr;
	}
	ifqueue *q = &nb->fraq;
	int index = h.frag & TNP_FRAG_INDEX;
	if (q->ifq_head != nullptr) {
		tnp_hdr_info f = first_of(q);
		// The reassembled length, counted from the bytes held, must
		// still fit the 16-bit field.
		uint32_t have = fraq_payload(q) + frag_payload(m);
		if (h.seq == f.seq && h.proto == f.proto && index == q->ifq_count &&
		    q->ifq_len < q->ifq_maxlen && index < q->ifq_maxcount && have <= 0xffff) {
			(void)ifq_enqueue(q, m, false);
			if (h.frag & TNP_FRAG_MORE)
				return nullptr;
			return tnp_join(q);
		}
		tnp_dropQ(q);
	}
	if (h.frag == TNP_FRAG_MORE) {
		(void)ifq_enqueue(q, m, false);
		return nullptr;
	}
	tnpstat.in[TNPS_FRAG_DROPS]++;
	m_freem(m);
	return nullptr;
}

void
tnp_control_input(mbuf *m)
{
	tnp_hdr_info h = tnp_hdr_parse(reinterpret_cast<uint8_t *>(m->data));
	m_adj(m, h.hdrlen);
	if (m_pkthdr(m).len < 8 || (m->len < 8 && (m = m_pullup(m, 8)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		return;
	}
	uint16_t type = be16_get(m->data + 2);
	if (type == TNP_ECHO_REQUEST) {
		be16_put(m->data + 2, TNP_ECHO_REPLY);
		m->flags &= ~M_LINK_BCAST;
		(void)tnp_output(m, h.src, TNP_PROTO_CONTROL, nullptr, nullptr, 0);
	} else if (type == TNP_ECHO_REPLY) {
		tnp_rawinput(m, h.src, TNP_PROTO_CONTROL);
	} else {
		m_freem(m);
	}
}

} // namespace kernel

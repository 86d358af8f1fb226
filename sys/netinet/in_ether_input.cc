// IPv4 and ARP frames from the Ethernet demultiplexer: IPv4 packets go to
// the receive path without their link header, ARP frames wait on the ARP
// input queue with theirs (the handler strips the family's ARP offset).
// Both need the IPv4 family on the receiving unit.

#include "netinet/in_ether.h"

#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "netinet/in_arp.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ARP_FIXED = ETHER_HDR_LEN + 8;	// the link header and the fixed fields

int
in_ether_ip_demux(ifl *, mbuf *m, int)
{
	ip_recv_input(m);
	return 0;
}

// The ARP handler reads the message from the first buffer only: make it
// hold the fixed fields and the four addresses their lengths give, as far
// as the frame has them (the Ethernet input leaves only its header in the
// first buffer of a frame received into a cluster). The queue exists once
// ARP attached a family.
int
in_ether_arp_demux(ifl *l, mbuf *m, int)
{
	if (!arpinit_done) {
		m_freem(m);
		return ENETDOWN;
	}
	// The link header stays on: the message follows the unit's tags.
	const int extra = int(in_ether_arp_hdrlen(l)) - ETHER_HDR_LEN;
	int32_t plen = m_pkthdr(m).len;
	int want = plen < ARP_FIXED + extra ? int(plen) : ARP_FIXED + extra;
	if (m->len < want && (m = m_pullup(m, want)) == nullptr)
		return ENOBUFS;
	if (want == ARP_FIXED + extra) {
		const arp_view ar(reinterpret_cast<const uint8_t *>(m->data) + ETHER_HDR_LEN + extra);
		// At most 30 + 2 * 510 bytes: within a cluster.
		int whole = ARP_FIXED + extra + 2 * (int(ar.hln()) + int(ar.pln()));
		want = plen < whole ? int(plen) : whole;
		if (m->len < want && (m = m_pullup(m, want)) == nullptr)
			return ENOBUFS;
	}
	if (!ifq_enqueue(&arpintrq, m)) {
		m_freem(m);
		return ENOBUFS;
	}
	schednetisr(NETISR_ARP);
	return 0;
}

const ether_input_reg in_ether_ip_reg = {ETHERTYPE_IP, AF_INET, ETHER_IN_STRIP,
    in_ether_ip_demux, 0};
const ether_input_reg in_ether_arp_reg = {ETHERTYPE_ARP, AF_INET, 0, in_ether_arp_demux, 0};

int
register_one(const ether_input_reg *r)
{
	int error = ether_register_input(r);
	if (error == EEXIST && ether_input_lookup(r->type) == r)
		error = 0;	// a second start-up keeps the first registration
	if (error != 0)
		kern_log(LOG_ERR, "in_ether_input_attach: ethertype 0x%04x not registered, error %d\n",
		    unsigned(r->type), error);
	return error;
}

} // namespace

int
in_ether_input_attach()
{
	int error = register_one(&in_ether_ip_reg);
	if (error != 0)
		return error;
	error = register_one(&in_ether_arp_reg);
	if (error != 0 && ether_input_lookup(ETHERTYPE_IP) == &in_ether_ip_reg)
		(void)ether_unregister_input(ETHERTYPE_IP);
	return error;
}

} // namespace kernel

// MPLS input from PPP and Cisco HDLC units: the link layer hands over a
// labelled packet with its header stripped, the stack at the first byte.

#include "nettag/tag_input.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "nettag/tag_var.h"
#include "sys/mbuf.h"

namespace kernel {

void
tag_sppp_input(mbuf *m)
{
	// As on Ethernet, a unit takes labelled packets only with an MPLS
	// family; Cisco HDLC has no control protocol to hold them back.
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l == nullptr || iff_find(l, AF_TAG_RT) == nullptr) {
		if (l != nullptr && l->ifl_ifd != nullptr)
			ifd_count_odrop(l->ifl_ifd);
		m_freem(m);
		return;
	}
	tag_recv_input(m);
}

} // namespace kernel

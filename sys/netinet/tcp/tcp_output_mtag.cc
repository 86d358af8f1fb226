// The forwarding-engine tag of outgoing SYN and SYN-ACK segments: the
// route table and bound interface of the socket, for platforms whose
// engines choose the route themselves. Reached only through
// tcp_platform_dependent.

#include "netinet/tcp/tcp_output.h"

#include "netinet/ip/ip_pfetag.h"
#include "sys/mbuf.h"

namespace kernel {

void
tcp_parse_mtag(tcpcb *tp, mbuf *m)
{
	uint8_t f = tcp_outflags[tp->t_state];
	if (f != TH_SYN && f != (TH_SYN | TH_ACK))
		return;
	inpcb *inp = tp->t_inpcb;
	m_tag *tag = nullptr;
	if (inp->inp_rtbl_idx != 0) {
		tag = m_tag_alloc(0, MTAG_PFE, sizeof(pfe_tag), M_DONTWAIT);
		if (tag != nullptr) {
			*pfe_tag_data(tag) = pfe_tag_new;
			pfe_tag_data(tag)->pt_rtbl_idx = inp->inp_rtbl_idx;
		}
	}
	if (inp->inp_ifl_idx != 0) {
		if (tag == nullptr) {
			tag = m_tag_alloc(0, MTAG_PFE, sizeof(pfe_tag), M_DONTWAIT);
			if (tag == nullptr)
				return;
			*pfe_tag_data(tag) = pfe_tag_new;
		}
		pfe_tag_data(tag)->pt_bound_ifl = inp->inp_ifl_idx;
	}
	if (tag == nullptr)
		return;
	pfe_tag_data(tag)->pt_magic = PFE_TAG_MAGIC_SEND;
	pfe_tag_data(tag)->pt_varlen = 0;
	m_tag_prepend(m, tag);
}

} // namespace kernel

// A raw or UDP socket's send under its own label stack: the next hop it
// goes through and the hand-off to the label layer.

#include "netinet/ip/ip_output.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_special.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

int (*ip_label_raw_output)(rnh *nh, const uint8_t *labels, mbuf *m, int flags);

int
ip_label_output(mbuf *m, rtb *table, rnh *nh, uint32_t flags, uint32_t ifl, bool nh_given,
    const uint8_t *labels)
{
	bool dontroute = (flags & IP_ROUTETOIF) != 0;
	if (nh == nullptr && dontroute && ifl != 0 && !nh_given) {
		nh = ip_unit_nexthop(ifl);
	} else if (nh == nullptr) {
		rt *r = in_src_rtlookup(dontroute ? 5 : 1, mtod<const uint8_t *>(m) + 16, ifl,
		    table, 1);
		nh = rt_get_final_nexthop(r, 1);
	}
	if (nh == nullptr) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	if (ip_label_raw_output == nullptr) {
		m_freem(m);
		return EOPNOTSUPP;
	}
	ip_check(flags, mtod<uint8_t *>(m));
	return ip_label_raw_output(nh, labels, m, IP_NH_LOCAL);
}

} // namespace kernel

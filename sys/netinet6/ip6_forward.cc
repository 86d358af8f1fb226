// The forwarding check the link outputs run on a received packet before
// it leaves: the source, the scope of link-local addresses, the hop
// limit, the interface route, the MTU and the redirect. Errors quote a
// copy of the packet's first 1232 bytes (the minimum MTU less the error's
// own headers).

#include "netinet6/ip6_exthdr.h"

#include "net/if_var.h"
#include "net/route/route_families.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP6_ERR_COPY = 1232;

// The route of the subnet or peer the next hop's address record reaches.
rt *
interface_route(const rnh *nh)
{
	const ifa *a = nh->rnh_ifa;
	const rnh *dest = a != nullptr ? a->ifa_remote_nh : nullptr;
	return dest != nullptr ? static_cast<rt *>(dest->rnh_link) : nullptr;
}

bool
redirectable_nxt(uint8_t nxt)
{
	switch (nxt) {
	case 0: case 41: case 43: case 44: case 50: case 51: case 58: case 60:
		return false;
	default:
		return true;
	}
}

void
report(mbuf *copy, const uint8_t *replacement, int type, int code, int param)
{
	if (copy == nullptr)
		return;
	if (replacement != nullptr && copy->len >= IP6_HDRLEN)
		memcpy(mtod<uint8_t *>(copy) + offsetof(ip6_wire, dst), replacement, 16);
	icmp6_error(copy, type, code, param);
}

} // namespace

int
ip6_forward_check(rnh *nh, mbuf *m, int flag, const uint8_t *replacement)
{
	if (m->len < IP6_HDRLEN && (m = m_pullup(m, IP6_HDRLEN)) == nullptr)
		return 0;
	uint8_t *ip = mtod<uint8_t *>(m);
	iff *out = nh->rnh_iff;
	rt *ifroute = interface_route(nh);
	if (in6_is_unspecified(ip6_view(ip).src())) {
		ip6stat.ip6s_cantforward++;
		m_freem(m);
		return 0;
	}
	// A link-local address never leaves its link (RFC 4291 2.5.6); the
	// source hears why (RFC 4443 3.1, beyond the scope of the source).
	const bool off_link = out != nullptr && out->iff_ifl != nullptr &&
	    m_pkthdr(m).rcv_ifl_index != out->iff_ifl->ifl_index;
	if (off_link && in6_is_linklocal(ip6_view(ip).dst())) {
		ip6stat.ip6s_badscope++;
		m_freem(m);
		return 0;
	}
	if (off_link && in6_is_linklocal(ip6_view(ip).src())) {
		ip6stat.ip6s_badscope++;
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_BEYONDSCOPE, 0);
		return 0;
	}
	if (ip6_view(ip).hlim() <= 1) {
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
		return 0;
	}
	if (flag == 1)
		ip[offsetof(ip6_wire, hlim)]--;
	int32_t len = m_pkthdr(m).len;
	mbuf *copy = m_copym(m, 0, len < IP6_ERR_COPY ? len : IP6_ERR_COPY, M_DONTWAIT);
	if (ifroute == nullptr || out == nullptr) {
		ip6stat.ip6s_noroute++;
		m_freem(m);
		report(copy, replacement, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, 0);
		return 0;
	}
	if (out->iff_mtu != 0 && uint32_t(len) > out->iff_mtu) {
		m_freem(m);
		uint32_t mtu = out->iff_mtu < IPV6_MMTU ? IPV6_MMTU : out->iff_mtu;
		report(copy, replacement, ICMP6_PACKET_TOO_BIG, 0, int(mtu));
		return 0;
	}
	const auto *gw = static_cast<const uint8_t *>(nh->rnh_addr);
	if (out->iff_ifl != nullptr && m_pkthdr(m).rcv_ifl_index == out->iff_ifl->ifl_index &&
	    ip6_sendredirects && ip6_view(ip).version() == 6 &&
	    redirectable_nxt(ip6_view(ip).nxt()) && gw != nullptr && gw[1] == AF_INET6_RT &&
	    ifroute->rt_plen > 0 && ifroute->rt_plen <= 128 &&
	    in6_same_prefix(ip6_view(ip).dst(), ifroute->rt_key, ifroute->rt_plen)) {
		icmp6_redirect_output(copy, ifroute, out);
		copy = nullptr;
	}
	if (copy != nullptr)
		m_freem(copy);
	return 1;
}

} // namespace kernel

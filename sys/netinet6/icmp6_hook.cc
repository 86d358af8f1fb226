// The one place the IPv6 layer's ICMPv6 errors go through.

#include "netinet6/icmp6_hook.h"

#include "sys/mbuf.h"

namespace kernel {

// Hands each ICMPv6 error or redirect request to an installed function, or counts it and frees the
// packet, so the caller gives up the mbuf either way.
icmp6_error_fn icmp6_error_hook;
uint32_t icmp6_errors_unsent[5];
icmp6_error_note icmp6_last_error;
icmp6_redirect_fn icmp6_redirect_hook;
uint32_t icmp6_redirects_unsent;

void
icmp6_redirect_output(mbuf *copy, rt *ifroute, iff *out)
{
	if (icmp6_redirect_hook != nullptr) {
		icmp6_redirect_hook(copy, ifroute, out);
		return;
	}
	icmp6_redirects_unsent++;
	m_freem(copy);
}

void
icmp6_error(mbuf *m, int type, int code, int param)
{
	icmp6_last_error = {type, code, param};
	if (icmp6_error_hook != nullptr) {
		icmp6_error_hook(m, type, code, param);
		return;
	}
	// Slot 0 collects every type outside 1 to 4, which keeps the index inside the array.
	icmp6_errors_unsent[type >= 1 && type <= 4 ? type : 0]++;
	m_freem(m);
}

} // namespace kernel

// Least forms of the IPv4 parts that are not built yet: reassembly,
// the address layer,
// the transport inputs, and the neighbours' hooks they need. Each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "net/route/radix.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"

namespace kernel {

// Gives the IPsec entry points wrappers that call a hook when one is installed and otherwise fall
// back: ESP, AH and IPsec output drop and count the packet, while the two policy checks answer 0
// and leave it alone. The hook pointers start null, so the fallbacks hold until something sets
// them.
ip_pending_stats_t ip_pending_stats;

namespace {

// Always returns 0, so a caller that must report the loss picks its own error, as ipsec4_output
// does.
int
drop(uint32_t &counter, void *m)
{
	counter++;
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

} // namespace


int ip_defttl = 64;

int ip_iif_restrict;
SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, ip_iif_restrict, CTLFLAG_RW, &ip_iif_restrict, 0,
    "Require source address and interface of incoming packets to match");

// Indexed by PRC_ code; 0 means the code maps to no errno. Entry 5 gives EMSGSIZE, entry 20
// ENOPROTOOPT.
const u_char inetctlerrmap[PRC_NCMDS] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH,
	EHOSTUNREACH, EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED,
	EMSGSIZE, EHOSTUNREACH, 0, 0,
	0, 0, 0, 0,
	ENOPROTOOPT, ECONNREFUSED,
};

int (*ipsec4_output_hook)(mbuf **m, rt *route, void *sa);

int
ipsec4_output(mbuf **m, rt *route, void *sa)
{
	if (ipsec4_output_hook != nullptr)
		return ipsec4_output_hook(m, route, sa);
	(void)drop(ip_pending_stats.ipsec_output, *m);
	*m = nullptr;
	// The packet is freed and *m is null by now, so the caller gets an error and no stale pointer
	// to free again.
	return ENOBUFS;
}

int (*ipsec_policy_output_hook)(mbuf **m, void **sa);

int
ipsec_policy_output(mbuf **m, void **sa)
{
	*sa = nullptr;
	// *sa is cleared first, so without a hook the caller sees 0 and a null sa.
	return ipsec_policy_output_hook != nullptr ? ipsec_policy_output_hook(m, sa) : 0;
}

int (*ipsec_policy_input_hook)(mbuf *m, int off, int proto);
void (*ipsec_policy_done_hook)(void *sa);

int
ipsec_policy_input(mbuf *m, int off, int proto)
{
	return ipsec_policy_input_hook != nullptr ? ipsec_policy_input_hook(m, off, proto) : 0;
}

void (*ip_esp_input_hook)(mbuf *m, int off);

void
ip_esp_input(mbuf *m, int off)
{
	if (ip_esp_input_hook != nullptr)
		return ip_esp_input_hook(m, off);
	ip_proto_pending_input(m, off);
}

void (*ip_ah_input_hook)(mbuf *m, int off);
// The two hdrsiz hooks have no wrapper here: test them for null before calling.
int (*ipsec4_hdrsiz_hook)(mbuf *m, int dir, inpcb *inp);
int (*ipsec6_hdrsiz_hook)(mbuf *m, int dir, inpcb *inp);

void
ip_ah_input(mbuf *m, int off)
{
	if (ip_ah_input_hook != nullptr)
		return ip_ah_input_hook(m, off);
	ip_proto_pending_input(m, off);
}


void ip_proto_pending_input(mbuf *m, int) { (void)drop(ip_pending_stats.proto_input, m); }


} // namespace kernel

// Least forms of the IPv4 parts that are not built yet: local delivery,
// forwarding, options, ICMP errors, the special next hops, clone removal,
// the filter adapter and the transport inputs. Each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"

#include "net/dfw/dfw_store.h"
#include "net/route.h"
#include "netinet/ip_var.h"
#include "net/radix.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/libkern.h"

namespace kernel {

ip_pending_stats_t ip_pending_stats;
int (*in_dfw_pending_match)(uint16_t, mbuf *, iff *, in_dfw_result *);

namespace {

int
drop(uint32_t &counter, void *m)
{
	counter++;
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

} // namespace

int ip_input(rnh *, void *m, int) { return drop(ip_pending_stats.ip_input, m); }
int ip_forward(rnh *, mbuf *m) { return drop(ip_pending_stats.ip_forward, m); }
void ip_dooptions(rnh *, mbuf *m, int) { (void)drop(ip_pending_stats.ip_dooptions, m); }

void
icmp_error(mbuf *m, int, int, uint32_t, int)
{
	(void)drop(ip_pending_stats.icmp_error, m);
}

int in_bmcast_output(rnh *, void *m, int) { return drop(ip_pending_stats.bmcast_output, m); }
int in_recv_output(rnh *, void *m, int) { return drop(ip_pending_stats.recv_output, m); }
int in_mdiscard_output(rnh *, void *m, int) { return drop(ip_pending_stats.mdiscard_output, m); }
int in_reject_output(rnh *, void *m, int) { return drop(ip_pending_stats.reject_output, m); }

int
in_remove_clone(void *table, rt *r)
{
	if (r->rt_type == RT_CLONE || r->rt_type == RT_IFCLONE)
		rt_delete(static_cast<rtb *>(table), r);
	return 0;
}

int
in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	(void)output;
	if (in_dfw_pending_match != nullptr)
		return in_dfw_pending_match(filter, m, f, result);
	// A filter that names a program cannot be run yet: fail closed.
	if (ift_lookup(&dfw_tables, filter) != nullptr) {
		ip_pending_stats.dfw_discards++;
		return IN_DFW_DISCARD;
	}
	return IN_DFW_ACCEPT;
}

rtb *
in_rtb_lookup(int af, const in_pcb_rtb *, uint32_t, uint16_t, uint32_t)
{
	return lr_get_default_rtb(0, af);
}

// Longest match on the destination only, whatever the match type.
rt *
ip_rtmatch(int, const uint8_t *addr, uint32_t, rtb *t)
{
	if (t == nullptr)
		t = lr_get_default_rtb(0, AF_INET_RT);
	return t != nullptr && t->rtb_ops != nullptr ? t->rtb_ops->rn_lookup(t, addr) : nullptr;
}

rt *
ip_rtlookup(int type, const uint8_t *hdr, uint32_t ifl, int, rtb *t)
{
	return ip_rtmatch(type, hdr + 16, ifl, t);
}

uint32_t
iptime()
{
	timeval tv;
	getmicrotime(&tv);
	uint32_t ms = uint32_t(tv.tv_sec % 86400) * 1000 + uint32_t(tv.tv_usec) / 1000;
	return __builtin_bswap32(ms);	// network order on this little-endian machine
}

void *ipsec_get_so_from_mbuf(mbuf *) { return nullptr; }
int ipsec_set_so_in_mbuf(mbuf *, void *) { return 1; }

void *
ipsec_find_sa_in_so(void *, const uint8_t *, const uint8_t *, uint32_t, uint16_t, int *found)
{
	*found = 1;
	return nullptr;
}

int
ipsec4_output(mbuf **m, rt *, void *)
{
	(void)drop(ip_pending_stats.ipsec_output, *m);
	*m = nullptr;
	return 55;
}

int in_services_output_check(iff *, mbuf *, rnh **svc) { *svc = nullptr; return 0; }

int
in_services_rnhoutput_internal(rnh *, mbuf *m, uint8_t, int, int)
{
	return drop(ip_pending_stats.services_output, m);
}

void ip_proto_pending_input(mbuf *m, int) { (void)drop(ip_pending_stats.proto_input, m); }

} // namespace kernel

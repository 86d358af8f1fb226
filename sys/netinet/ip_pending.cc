// Least forms of the IPv4 parts that are not built yet: local delivery,
// forwarding, options, ICMP errors, the special next hops, clone removal,
// the filter adapter and the transport inputs. Each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "netinet/in_pending.h"

#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/route.h"
#include "netinet/ip_var.h"
#include "sys/mbuf.h"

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

void ip_proto_pending_input(mbuf *m, int) { (void)drop(ip_pending_stats.proto_input, m); }

rt *
ip_rtmatch(int match, const uint8_t *addr, uint32_t iflidx, rtb *t)
{
	if (t == nullptr || t->rtb_ops == nullptr || t->rtb_ops->rn_match == nullptr)
		return nullptr;
	return t->rtb_ops->rn_match(t, match, 32, addr, iflidx);
}

rt *
ip_rtfind(const uint8_t *addr, uint8_t types, uint32_t iflidx, int, int, rtb *t)
{
	if (t == nullptr || t->rtb_ops == nullptr || t->rtb_ops->rn_find == nullptr)
		return nullptr;
	const uint8_t wanted[2] = {uint8_t(types >> 4), uint8_t(types & 0xf)};
	for (uint8_t type : wanted) {
		if (type == 0 && types != 0)
			continue;
		rt *c = t->rtb_ops->rn_find(t, 32, addr, 0, 0, 0, 0);
		for (; c != nullptr; c = c->rt_next)
			if (c->rt_type == type && c->rt_ifindex == iflidx)
				return c;
	}
	return nullptr;
}

int
ip_ifmulticast(rtb *, iff *f, int op)
{
	static const uint8_t group[4] = {224, 0, 0, 0};
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->mfilter == nullptr)
		return 0;
	return f->iff_proc->mfilter(f, op, 4, group);
}

} // namespace kernel

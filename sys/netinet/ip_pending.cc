// Least forms of the IPv4 parts that are not built yet: options, ICMP
// errors, reassembly, multicast groups, the address layer, the filter
// adapter and the transport inputs, and the neighbours' hooks they need. Each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"

#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "net/radix.h"
#include "sys/errno.h"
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

void ip_dooptions(rnh *, mbuf *m, int) { (void)drop(ip_pending_stats.ip_dooptions, m); }

void (*icmp_error_pending_hook)(mbuf *, int, int, uint32_t, int);

void
icmp_error(mbuf *m, int type, int code, uint32_t dest, int flags)
{
	if (icmp_error_pending_hook != nullptr)
		icmp_error_pending_hook(m, type, code, dest, flags);
	// Flag 2: the caller keeps the packet (a redirect sends it on).
	if (flags & 2)
		ip_pending_stats.icmp_error++;
	else
		(void)drop(ip_pending_stats.icmp_error, m);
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

ifd *lodev;

int sctl_kvr_enabled;
int kvr_prl_peer_msg_handler(mbuf *, int, int, int) { return 1; }

bool in_dud_mgroup(rnh *) { return false; }
void in_mgroup_free(rnh *nh) { rnh_free(nh); }
void igmp_ifchange(iff *) {}

bool in_is_lcc_master_mc() { return false; }

void tag_rnh_detach(uint32_t) {}

// ARP's receive and broadcast next hops; ARP entries do not exist yet.
rnh *
arp_nhalloc(int type, iff *f, const uint8_t *, int priv)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, priv);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_iff = f;
	nh->rnh_type = uint8_t(type);
	nh->rnh_output = type == RNH_BCAST ? in_bmcast_output : in_recv_output;
	nh->rnh_flags = RNHF_CORE_FREES;
	rnh_attach(nh);
	return nh;
}

int
arp_free(rnh *nh, int delete_route, int)
{
	if (nh == nullptr)
		return 0;
	int deleted = 0;
	auto *r = static_cast<rt *>(nh->rnh_link);
	if (delete_route && r != nullptr && nh->rnh_iff != nullptr)
		if (rtb *t = in_iff_rtb(nh->rnh_iff)) {
			rt_delete(t, r);
			deleted = 1;
		}
	rnh_detach(nh);
	return deleted;
}

int
arp_rtdelete(void *, rt *r)
{
	rnh *nh = r->rt_nh;
	// Only what ARP made on the subnet: its entries and the receive and
	// broadcast next hops owned by their host routes.
	if (nh == nullptr || nh->rnh_link != r)
		return 0;
	switch (nh->rnh_type) {
	case RNH_DISCARD: case RNH_UNICAST: case RNH_HOLD: case RNH_RECEIVE: case RNH_BCAST:
		(void)arp_free(nh, 1, 1);
	}
	return 0;
}

int arp_rtchange(ifa *, rt *) { return 0; }

int
arp_resolve(void *, rnh *, uint32_t, uint16_t, const uint8_t *, rt **host)
{
	ip_pending_stats.arp_resolve++;
	if (host != nullptr)
		*host = nullptr;
	return EHOSTUNREACH;
}

void arprequest(rnh *, iff *) { ip_pending_stats.arprequest++; }
int arp_handle_donor_ifa_update(int, ifa *, iff *, iff *) { return 0; }
void arp_cleanup_iff_unnum_nhs_table(iff *) {}

} // namespace kernel

namespace kernel {

// ARP's side of a family on an ARP link.
// The family joins the unit; its table must exist.
int
arp_iffattach(ifl *l, iff *f)
{
	if (int e = iff_attach(l, f))
		return e;
	if (in_iff_rtb(f) == nullptr) {
		iff_detach(f);
		return ENOENT;
	}
	return 0;
}
int
arp_iffchange(iff *f, uint32_t mtu, uint32_t low, uint32_t high)
{
	f->iff_mtu = mtu;
	f->iff_flags = uint64_t(high) << 32 | low;
	return 0;
}
void arp_iffdetach(iff *f) { iff_detach(f); }
void arp_ifaddrchange(iff *) {}
int
arp_nhresolve(rtb *, rnh *, uint16_t, const uint8_t *, rnh **out, const void *)
{
	*out = nullptr;
	return EHOSTUNREACH;
}
int
arp_nhrequest(iff *, int, int, uint32_t, const uint8_t *, rnh **out)
{
	*out = nullptr;
	return EOPNOTSUPP;
}
int
arp_rtrequest(rtb *, int, uint16_t, const uint8_t *, uint8_t, uint32_t, uint8_t, const uint8_t *,
    rt **out)
{
	*out = nullptr;
	return EOPNOTSUPP;
}
void arp_nhfree(rnh *nh) { rnh_free(nh); }
int arp_mfilter(iff *, int, uint16_t, const uint8_t *) { return 0; }
int arp_getrewrite(rnh *, int, void *) { return 0; }

// Until ARP's next hop lands, its rewrite block follows the tag room.
uint8_t *
arp_rewrite_of(rnh *nh)
{
	return reinterpret_cast<uint8_t *>(nh) + sizeof(rnh) + RNH_TAG_BYTES;
}

} // namespace kernel

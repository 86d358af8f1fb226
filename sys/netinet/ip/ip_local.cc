// The end of the receive path: local delivery through the loopback filter,
// reassembly and the replication hook to the protocol switch; the loop of
// the router's packets to its own addresses back into input; and the
// forwarding check every link output runs on a received packet. Under
// Giant; the loopback counters are plain additions relying on it.

#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_var.h"

#include "net/bpf/bpfdesc.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_dfw.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int ipforwarding = 1;
int ipsendredirects = 1;
int ip_sendsourcequench;

namespace {

constexpr int IP_HLEN_MIN = 20;
constexpr uint64_t IFFF_NOREDIRECT = 0x2;
constexpr uint16_t IP_MF = 0x2000, IP_OFFMASK = 0x1fff;

int
sysctl_sendredirects(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = ipsendredirects;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr || v == ipsendredirects)
		return error;
	ipsendredirects = v;
	// The forwarding engines learn the setting with the system
	// configuration.
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(SYSCONF_CHG_REDIRECT);
	return 0;
}

// Makes the header contiguous; null when the packet was too short (it is
// then released).
mbuf *
header_up(mbuf *m, int *hlen)
{
	if (m->len < IP_HLEN_MIN && (m = m_pullup(m, IP_HLEN_MIN)) == nullptr)
		return nullptr;
	int h = (mtod<const uint8_t *>(m)[0] & 0xf) * 4;
	if (h < IP_HLEN_MIN || h > m_pkthdr(m).len) {
		m_freem(m);
		return nullptr;
	}
	if (m->len < h && (m = m_pullup(m, h)) == nullptr)
		return nullptr;
	*hlen = h;
	return m;
}

// 0 goes on; otherwise the packet is gone and the result is 1.
int
loopback_filter(mbuf *m)
{
	if (lodev == nullptr || ifl_find(lodev, 0) == nullptr)
		return 0;
	iff *rf = ip_recv_family(m);
	if (rf == nullptr) {
		m_freem(m);
		return 1;
	}
	rtb *t = ip_recv_table(rf);
	iff *lf = t != nullptr ? ip_loopback_filter_family(t, AF_INET_RT) : nullptr;
	uint16_t filter = lf != nullptr ? in_iff_input_filter(lf) : 0;
	if (filter == 0)
		return 0;
	in_dfw_result result = {};
	int verdict = in_dfw_match(filter, m, rf, &result, 0);
	if (verdict == IN_DFW_ACCEPT)
		return 0;
	if (verdict != IN_DFW_REJECTED)
		m_freem(m);
	return 1;
}

} // namespace

iff *
ip_loopback_filter_family(const rtb *t, int af)
{
	if (t->rtb_loopback_iff != nullptr)
		return t->rtb_loopback_iff;
	rtb *d = lr_get_default_rtb(t->rtb_lrid, af);
	return d != nullptr ? d->rtb_loopback_iff : nullptr;
}

void
ip_loop_count(void *counters, int32_t len)
{
	// A device's block is bytes of any alignment: read and written whole.
	if_traffic c;
	memcpy(&c, counters, sizeof c);
	c.iftr_opackets++;
	c.iftr_ipackets++;
	c.iftr_obytes += uint32_t(len);
	c.iftr_ibytes += uint32_t(len);
	memcpy(counters, &c, sizeof c);
}

void
ip_loop_capture(mbuf *m, ifl *l, rnh *nh, uint32_t word, const char *who)
{
	bool on_unit = l != nullptr && l->ifl_bpf != nullptr;
	if (!on_unit && (lodev == nullptr || lodev->ifd_bpf == nullptr))
		return;
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	if (h == nullptr) {
		kern_log(LOG_WARNING, "%s(): couldn't obtain mbuf for bpf encapsulation header\n",
		    who);
		return;
	}
	memcpy(h->data, &word, 4);
	h->len = 4;
	m_pkthdr(h).len = 4 + m_pkthdr(m).len;
	m_pkthdr(h).rcv_ifl_index = l != nullptr ? l->ifl_index : 0;
	m_pkthdr(h).rcv_nh_index = nh->rnh_index;
	h->next = m;
	if (on_unit)
		bpf_iflmtap(l, h, 3);
	else
		bpf_ifdmtap(lodev, h, 3);
	h->next = nullptr;
	m_freem(h);
}

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, 1, forwarding, CTLFLAG_RW, &ipforwarding, 0,
    "Enable IP forwarding between interfaces");
SYSCTL_PROC(_net_inet_ip, 2, redirect, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_sendredirects, "I", "Enable sending IP redirects");
SYSCTL_INT(_net_inet_ip, OID_AUTO, sendsourcequench, CTLFLAG_RW, &ip_sendsourcequench, 0,
    "Enable the transmission of source quench packets");

int
ip_input(rnh *nh, mbuf *m, int flags)
{
	if (flags & 2)
		return ip_local_input(m, nh);
	if (loopback_filter(m) != 0)
		return 1;
	int hlen = 0;
	if ((m = header_up(m, &hlen)) == nullptr)
		return 0;
	const uint8_t *ip = mtod<const uint8_t *>(m);
	uint16_t off = ipv4_view(ip).off();
	if (off & (IP_MF | IP_OFFMASK)) {
		if (maxnipq == 0) {
			ipstat.ips_fragments++;
			ipstat.ips_fragdropped++;
			m_freem(m);
			return 0;
		}
		if ((m = ip_reass(m, hlen)) == nullptr)
			return 0;
		if ((m = header_up(m, &hlen)) == nullptr)
			return 0;
		ip = mtod<const uint8_t *>(m);
	}
	uint8_t proto = ipv4_view(ip).protocol();
	if (sctl_kvr_enabled) {
		int taken = kvr_prl_peer_msg_handler(m, AF_INET_RT, hlen, proto);
		if (taken == 0)
			return 0;
		if (taken < 0)
			return EINVAL;
	}
	protosw *pr = &inetsw[ip_protox[proto]];
	if (pr->pr_input == nullptr) {
		// Only before start-up has set the switch.
		ipstat.ips_noproto++;
		m_freem(m);
		return 0;
	}
	if (ipsec_policy_input(m, hlen, proto) != 0) {
		m_freem(m);
		return 0;
	}
	ipstat.ips_delivered++;
	pr->pr_input(m, hlen);
	return 0;
}

int
ip_local_input(mbuf *m, rnh *nh)
{
	int32_t len = m_pkthdr(m).len;
	if (lodev != nullptr)
		ip_loop_count(lodev->ifd_counters, len);
	rtb *t = rt_table_find(AF_INET_RT, nh->rnh_table);
	iff *lf = t != nullptr ? t->rtb_loopback_iff : nullptr;
	ifl *l = lf != nullptr ? lf->iff_ifl : nullptr;
	if (l != nullptr && l->ifl_counters != nullptr)
		ip_loop_count(l->ifl_counters, len);
	ip_loop_capture(m, l, nh, AF_INET_RT, "ip_local_input");
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	if (netisr_direct) {
		ip_nh_ref(nh);
		ipintr(m);
		return 0;
	}
	if (!ifq_enqueue(&splnet_Q, m)) {
		m_freem(m);
		return ENOBUFS;
	}
	ip_nh_ref(nh);
	schednetisr(NETISR_IP);
	return 0;
}

int
ip_forward(rnh *nh, mbuf *m)
{
	if (!ipforwarding) {
		m_freem(m);
		return 0;
	}
	// The caller goes on with this very packet, so it cannot be pulled
	// up here: the receive path left its header contiguous.
	if (m->len < IP_HLEN_MIN || (mtod<const uint8_t *>(m)[0] & 0xf) * 4 > m->len) {
		m_freem(m);
		return 0;
	}
	uint8_t *ip = mtod<uint8_t *>(m);
	// A martian source is dropped without an error, as local delivery
	// drops it: nothing could answer it, and it is most often spoofed.
	if (in_martian_source(ipv4_view(ip).src())) {
		ipstat.ips_cantforward++;
		m_freem(m);
		return 0;
	}
	if (ipv4_view(ip).ttl() <= 1) {
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, 0);
		return 0;
	}
	iff *f = nh->rnh_iff;
	const auto *gw = static_cast<const uint8_t *>(nh->rnh_addr);
	const ifa *a = nh->rnh_ifa;
	if (f != nullptr && f->iff_ifl != nullptr &&
	    m_pkthdr(m).rcv_ifl_index == f->iff_ifl->ifl_index && ipsendredirects &&
	    !(f->iff_flags & IFFF_NOREDIRECT) && ipv4_view(ip).vhl() == 0x45 && gw != nullptr &&
	    gw[1] == AF_INET_RT && a != nullptr && a->ifa_plen <= 32) {
		uint32_t mask = in_mask(a->ifa_plen);
		uint32_t src = be32_get(ipv4_view(ip).src());
		uint32_t net = uint32_t(a->ifa_addr[0]) << 24 | a->ifa_addr[1] << 16 |
		    a->ifa_addr[2] << 8 | a->ifa_addr[3];
		if ((src & mask) == (net & mask)) {
			uint32_t dest;
			memcpy(&dest, gw + 4, 4);
			icmp_error(m, ICMP_REDIRECT, ICMP_REDIRECT_HOST, dest, ICMP_ERR_KEEP);
			ipstat.ips_cantforward++;
		}
	}
	// RFC 1141: the TTL is the high byte of its word, so the checksum,
	// read little-endian, rises by one with the end-around carry.
	ip[8]--;
	uint32_t sum = uint32_t(ip[10]) | uint32_t(ip[11]) << 8;
	sum += sum >= 0xfffe ? 2 : 1;
	ip[10] = uint8_t(sum);
	ip[11] = uint8_t(sum >> 8);
	ipstat.ips_forward++;
	return 1;
}

} // namespace kernel

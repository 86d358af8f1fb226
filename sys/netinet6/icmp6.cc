// ICMPv6 input, errors, echo and the reflection of answers. Errors and
// redirects draw from one small token bucket (RFC 4443 2.4(f)), echo
// replies from a bucket of their own, so a flood of requests cannot
// silence the errors path MTU discovery needs. Never an error about an
// error, a redirect, an unspecified or multicast source, or (but for
// packet-too-big and unknown options) a packet sent to a group.

#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/raw_ip6.h"

#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "netinet6/mld6_var.h"
#include "netinet6/nd6.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

struct icmp6stat icmp6stat;
int icmp6tokenrate = ICMP6_TOKENRATE_DEFAULT;
int icmp6bucketsize = ICMP6_BUCKETSIZE_DEFAULT;
int64_t icmp6_tokens;
timeval icmp6_timestamp;
// Holds pointers to the two tunables, the token count and the timestamp, not copies, so the
// variables above must outlive it. The two constants are the defaults that the sysctl handlers
// below also pass.
icmp_bucket icmp6_error_bucket = {&icmp6tokenrate, &icmp6bucketsize, ICMP6_TOKENRATE_DEFAULT,
    ICMP6_BUCKETSIZE_DEFAULT, "icmp6.tokenrate", "icmp6.bucketsize", &icmp6_tokens,
    &icmp6_timestamp};
int icmp6_echo_rate = ICMP6_ECHO_RATE, icmp6_echo_depth = ICMP6_ECHO_DEPTH;
// Echo replies keep their own token count and timestamp, so spending here leaves icmp6_tokens
// untouched.
static int64_t icmp6_echo_tokens;
static timeval icmp6_echo_timestamp;
icmp_bucket icmp6_echo_bucket = {&icmp6_echo_rate, &icmp6_echo_depth, ICMP6_ECHO_RATE,
    ICMP6_ECHO_DEPTH, "icmp6.echorate", "icmp6.echodepth", &icmp6_echo_tokens,
    &icmp6_echo_timestamp};
// When set, now() reads this microsecond counter instead of calling microtime().
uint64_t (*icmp6_usec_clock)();
int (*icmp6_output_fn)(mbuf *m, rtb *t) = icmp6_output_default;

namespace {

// The new IPv6 and ICMPv6 headers take 48 of these bytes, which leaves at most 1232 for the quoted
// packet.
constexpr int ICMP6_ERRLEN = 1280;	// an error never exceeds the minimum MTU
// A packet with this mbuf flag is handled by icmp6_error_send() like one sent to a multicast
// destination, whatever its address says; icmp6_reflect() clears it on the way out.
constexpr int32_t M_ICMP6_MCAST = 0x100;

int
sysctl_tokenrate(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return icmp_bucket_sysctl(oidp, arg1, arg2, req, &icmp6tokenrate, ICMP6_TOKENRATE_DEFAULT,
	    "icmp6.tokenrate");
}

int
sysctl_bucketsize(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return icmp_bucket_sysctl(oidp, arg1, arg2, req, &icmp6bucketsize,
	    ICMP6_BUCKETSIZE_DEFAULT, "icmp6.bucketsize");
}

timeval
now()
{
	timeval tv;
	if (icmp6_usec_clock == nullptr) {
		microtime(&tv);
		return tv;
	}
	// Splits the count into seconds and the rest: 2500000 becomes 2 s and 500000 us.
	const uint64_t us = icmp6_usec_clock();
	tv.tv_sec = int32_t(us / 1000000u);
	tv.tv_usec = int32_t(us % 1000000u);
	return tv;
}

iff *
rcv_family(mbuf *m)
{
	return iff_by_index(m_pkthdr(m).rcv_ifl_index, AF_INET6_RT);
}

// A null family gives a null table, so callers need to test only the table.
rtb *
family_rtb(const iff *f)
{
	return f != nullptr ? rt_table_find(AF_INET6_RT, f->iff_rtbindex) : nullptr;
}

// Whether addr is the subnet-router anycast address (or another receive
// address) of the receiving family's table.
bool
ip6_in6_is_subnet_router_anycast(mbuf *m, const uint8_t *addr)
{
	iff *f = rcv_family(m);
	rt *r = ip6_rtmatch(3, addr, m_pkthdr(m).rcv_ifl_index, family_rtb(f));
	// Only a receive route of the full 128 bits counts; a shorter prefix that merely covers addr
	// does not make it an anycast address.
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_RECEIVE &&
	    r->rt_plen == 128;
}

// One of the addresses of the table's local family, neither tentative
// nor duplicated.
bool
usable_local(rtb *t, const uint8_t *addr)
{
	if (t == nullptr)
		return false;
	iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET6_RT);
	if (local == nullptr)
		return false;
	// The first entry with this address decides: if it is tentative or duplicated the answer is
	// false, and the search does not go on.
	for (ifa *a = local->iff_addrs; a != nullptr; a = a->ifa_next)
		if (memcmp(a->ifa_addr, addr, 16) == 0)
			return !(in6_ifa_ndflags(a) & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED));
	return false;
}

// The transports' notification of an error about one of their packets:
// the inner headers walked to the upper-layer protocol.
void
icmp6_notify_error(mbuf *m, int off, int icmp6len, int cmd)
{
	// The message must hold its own 8-byte header and the whole 40-byte IPv6 header of the quoted
	// packet, or there is nothing to match against a transport.
	if (icmp6len < 8 + 40) {
		icmp6stat.icp6s_tooshort++;
		return;
	}
	int inner = off + 8;
	uint8_t h[40];
	if (m_pkthdr(m).len < inner + 40) {
		ip6stat.ip6s_tooshort++;
		return;
	}
	m_copydata(m, inner, 40, h);
	int nxt = h[6];
	int pos = inner + 40;
	uint8_t final_dst[16];
	memcpy(final_dst, h + 24, 16);
	// Leaves nxt as the quoted protocol and pos as the offset of its header. The guard bounds the
	// work a long chain of quoted headers can cause.
	for (int guard = 0; guard < ip6_hdrnestlimit; guard++) {
		uint8_t e[8];
		if (nxt != IPPROTO6_HOPOPTS && nxt != IPPROTO6_DSTOPTS && nxt != IPPROTO6_AH &&
		    nxt != IPPROTO6_ROUTING && nxt != IPPROTO6_FRAGMENT)
			break;
		if (m_pkthdr(m).len < pos + 8) {
			ip6stat.ip6s_tooshort++;
			return;
		}
		m_copydata(m, pos, 8, e);
		if (nxt == IPPROTO6_FRAGMENT) {
			// On this exit nxt is still IPPROTO6_FRAGMENT and pos still points at the fragment
			// header, so the protocol lookup below uses that number and not the one the fragment
			// header names.
			if ((be16_get(e + 2) & 0xfff8) != 0)
				break;	// not the first fragment: no upper header here
			nxt = e[0];
			pos += 8;
			continue;
		}
		// The authentication header counts 4-byte words less two, the others 8-byte units less
		// one: a length byte of 4 means 24 bytes for the former and 40 for the latter.
		int len = nxt == IPPROTO6_AH ? (e[1] + 2) * 4 : (e[1] + 1) * 8;
		// With segments left in a type 0 routing header, the quoted destination is only the next
		// hop; the last address listed is the real one. Each address takes two units, hence the
		// even length: e[1] = 4 gives 40 bytes, with the last address at pos + 24.
		if (nxt == IPPROTO6_ROUTING && ip6_rthdr0_allowed && e[2] == 0 && e[3] != 0 &&
		    e[1] > 1 && (e[1] & 1) == 0 && m_pkthdr(m).len >= pos + len)
			m_copydata(m, pos + len - 16, 16, final_dst);
		nxt = e[0];
		pos += len;
	}
	// Both addresses are seen from the quoted packet: src is the sender of that packet, dst the
	// place it was going to.
	sockaddr_in6 dst = {}, src = {};
	dst.sin6_len = src.sin6_len = sizeof(sockaddr_in6);
	dst.sin6_family = src.sin6_family = AF_INET6;
	memcpy(dst.sin6_addr, final_dst, 16);
	memcpy(src.sin6_addr, h + 8, 16);
	memcpy(&src.sin6_flowinfo, h, 4);
	// A packet too big carries the MTU in the ICMPv6 header's second word.
	// Only the transport that finds the quoted packet its own may act on
	// it (RFC 8201 4, RFC 5927): a blind report changes no path here.
	uint32_t mtu = 0;
	if (cmd == PRC_MSGSIZE) {
		uint8_t w[4];
		m_copydata(m, off + 4, 4, w);
		mtu = be32_get(w);
	}
	// param points at h, src and mtu on this stack frame, so it is valid only until pr_ctlinput
	// returns. The MTU pointer is null for every command but PRC_MSGSIZE.
	ip6ctlparam param = {m, h, pos, &src, cmd == PRC_MSGSIZE ? &mtu : nullptr};
	// The remainder keeps the index below 12 whatever number the quoted packet carried.
	const protosw *pr = &inet6sw[ip6_protox[nxt & 0xff] % 12];
	if (pr->pr_ctlinput != nullptr)
		pr->pr_ctlinput(cmd, reinterpret_cast<sockaddr *>(&dst), &param);
}

// The answer to an echo request: a copy with type 129. A request from a
// group or the unspecified address has no one to answer.
void
echo(mbuf *m, int off)
{
	const uint8_t *src = mtod<const uint8_t *>(m) + 8;
	if (in6_is_multicast(src) || in6_is_unspecified(src))
		return;
	// Asked before the copy is made, so a request over the rate costs no buffers.
	if (icmp_bucket_overrate(&icmp6_echo_bucket, now())) {
		icmp6stat.icp6s_toofreq++;
		return;
	}
	// The reply is built in a copy because the request itself still goes to the raw sockets after
	// this returns.
	mbuf *n = m_dup(m, M_DONTWAIT);
	if (n == nullptr)
		return;
	// m_pullup() frees the chain when it fails, so there is nothing left to release here.
	if (n->len < off + 8 && (n = m_pullup(n, off + 8)) == nullptr)
		return;
	uint8_t *icmp = mtod<uint8_t *>(n) + off;
	icmp[0] = ICMP6_ECHO_REPLY;
	icmp[1] = 0;
	icmp6stat.icp6s_reflect++;
	icmp6stat.icp6s_outhist[ICMP6_ECHO_REPLY]++;
	(void)icmp6_reflect(n, off);
}

// The copy an ND or group handler takes; the packet itself when no copy
// can be made (then nothing goes to raw sockets).
mbuf *
handler_copy(mbuf **mp)
{
	// A null *mp afterwards tells icmp6_input() that the handler was given the only packet and
	// that it must not be touched again.
	mbuf *n = m_dup(*mp, M_DONTWAIT);
	if (n != nullptr)
		return n;
	n = *mp;
	*mp = nullptr;
	return n;
}

} // namespace

SYSCTL_DECL(_net_inet6_icmp6);
SYSCTL_STRUCT(_net_inet6_icmp6, 1, stats, CTLFLAG_RD, &icmp6stat, icmp6stat, "");
SYSCTL_PROC(_net_inet6_icmp6, 40, tokenrate, CTLTYPE_INT | CTLFLAG_RW, &icmp6tokenrate, 0,
    sysctl_tokenrate, "I", "");
SYSCTL_PROC(_net_inet6_icmp6, 41, bucketsize, CTLTYPE_INT | CTLFLAG_RW, &icmp6bucketsize, 0,
    sysctl_bucketsize, "I", "");

int
icmp6_output_default(mbuf *m, rtb *t)
{
	return ip6_output(m, nullptr, t, nullptr, 0, nullptr);
}

int
icmp6_overrate()
{
	return icmp_bucket_overrate(&icmp6_error_bucket, now());
}

void
icmp6_errcount(uint64_t *c, int type, int code)
{
	// A type or code without a counter of its own stays at this value, so each call adds to
	// exactly one counter.
	int k = ICMP6_ERRSTAT_UNKNOWN;
	switch (type) {
	case ICMP6_DST_UNREACH:
		if (code >= 0 && code <= 4)
			k = code == 3 ? ICMP6_ERRSTAT_ADDRUNREACH : code == 4 ?
			    ICMP6_ERRSTAT_PORTUNREACH : code;
		break;
	case ICMP6_PACKET_TOO_BIG:
		k = ICMP6_ERRSTAT_PKTTOOBIG;
		break;
	case ICMP6_TIME_EXCEEDED:
		// The code is added to the first counter's index, so the two time exceeded counters must
		// be adjacent and in code order; the same holds for the three parameter problem counters
		// below.
		if (code == 0 || code == 1)
			k = ICMP6_ERRSTAT_TIMEEXCEED_TRANSIT + code;
		break;
	case ICMP6_PARAM_PROB:
		if (code >= 0 && code <= 2)
			k = ICMP6_ERRSTAT_PARAMPROB_HEADER + code;
		break;
	case ND_REDIRECT:
		k = ICMP6_ERRSTAT_REDIRECT;
		break;
	}
	c[k]++;
}

void
icmp6_cksum_set(mbuf *m, int off)
{
	int len = m_pkthdr(m).len - off;
	uint16_t zero = 0;
	// The checksum field is part of the bytes summed, so it must be zero before the sum is taken.
	m_copyback(m, off + 2, 2, &zero);
	uint16_t sum = in6_cksum(m, IPPROTO6_ICMPV6, uint32_t(off), uint32_t(len));
	uint8_t b[2] = {uint8_t(sum >> 8), uint8_t(sum)};
	m_copyback(m, off + 2, 2, b);
}

// Takes ownership of m and releases it or passes it on in every path. The offending packet becomes
// the quoted body behind 48 new bytes, and icmp6_reflect() then turns the result round. param
// fills the second word of the ICMPv6 header.
void
icmp6_error_send(mbuf *m, int type, int code, int param)
{
	// Counted before the checks below, so these two statistics include errors that are then
	// suppressed; icp6s_outhist counts only those that reach icmp6_reflect().
	icmp6stat.icp6s_error++;
	icmp6_errcount(icmp6stat.icp6s_outerrhist, type, code);
	if (m->len < 40 && (m = m_pullup(m, 40)) == nullptr) {
		ip6stat.ip6s_toosmall++;
		return;
	}
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	bool exempt = type == ICMP6_PACKET_TOO_BIG ||
	    (type == ICMP6_PARAM_PROB && code == ICMP6_PARAMPROB_OPTION);
	if (((m->flags & M_ICMP6_MCAST) || in6_is_multicast(ip6 + 24)) && !exempt) {
		m_freem(m);
		return;
	}
	// The source becomes the destination of the error, so it must name a single node. The
	// exemption above does not apply here.
	if (in6_is_unspecified(ip6 + 8) || in6_is_multicast(ip6 + 8) ||
	    ip6_in6_is_subnet_router_anycast(m, ip6 + 8)) {
		m_freem(m);
		return;
	}
	int nxt = -1;
	int last = ip6_lasthdr(m, 0, IPPROTO6_IPV6, &nxt);
	if (nxt == IPPROTO6_ICMPV6 && last >= 0) {
		uint8_t t = 0;
		if (m_pkthdr(m).len < last + 1) {
			// No type to read: treat it as an error message, never answered.
			icmp6stat.icp6s_canterror++;
			m_freem(m);
			return;
		}
		m_copydata(m, last, 1, &t);
		// Types below 128 are errors. An echo request, type 128, may be answered with an error; a
		// redirect lies above the limit and needs its own test.
		if (t < 128 || t == ND_REDIRECT) {
			icmp6stat.icp6s_canterror++;
			m_freem(m);
			return;
		}
	}
	// Asked after the other refusals, so a packet that may not be answered spends nothing from the
	// bucket.
	if (icmp6_overrate()) {
		icmp6stat.icp6s_toofreq++;
		m_freem(m);
		return;
	}
	// A negative count trims from the tail: a 1500-byte packet gets 1232 - 1500 = -268 and keeps
	// 1232 bytes, which makes 1280 with the new headers.
	if (m_pkthdr(m).len > ICMP6_ERRLEN - 48)
		m_adj(m, (ICMP6_ERRLEN - 48) - m_pkthdr(m).len);
	uint8_t src[16], dst[16];
	memcpy(src, mtod<const uint8_t *>(m) + 8, 16);
	memcpy(dst, mtod<const uint8_t *>(m) + 24, 16);
	// The new headers go into free space in front of the data when the first buffer has it;
	// otherwise a buffer is put in front.
	if (m_leadingspace(m) >= 48) {
		m->data -= 48;
		m->len += 48;
	} else if ((m = m_prepend(m, 48, M_DONTWAIT)) == nullptr) {
		if (nd6_debug)
			kern_log(LOG_DEBUG, "ENOBUFS in icmp6_error %d\n", 362);
		return;
	}
	// Both ways of making room meet here, so the packet length grows by 48 once.
	m_pkthdr(m).len += 48;
	if (m->len < 48 && (m = m_pullup(m, 48)) == nullptr)
		return;
	uint8_t *h = mtod<uint8_t *>(m);
	memset(h, 0, 48);
	h[0] = 0x60;
	int plen = m_pkthdr(m).len - 40;
	h[4] = uint8_t(plen >> 8);
	h[5] = uint8_t(plen);
	h[6] = IPPROTO6_ICMPV6;
	// The offender's addresses go in unswapped, since icmp6_reflect() expects a packet as it was
	// received and does the swap itself.
	memcpy(h + 8, src, 16);
	memcpy(h + 24, dst, 16);
	uint8_t *icmp = h + 40;
	icmp[0] = uint8_t(type);
	icmp[1] = uint8_t(code);
	// The word goes out high byte first: 1280 is written as 0, 0, 5, 0.
	icmp[4] = uint8_t(uint32_t(param) >> 24);
	icmp[5] = uint8_t(uint32_t(param) >> 16);
	icmp[6] = uint8_t(uint32_t(param) >> 8);
	icmp[7] = uint8_t(param);
	icmp6stat.icp6s_outhist[type & 0xff]++;
	(void)icmp6_reflect(m, 40);
}

// Consumes m whatever the result. It expects the addresses as received, sends the message back to
// its source and fills in the IPv6 header and the checksum, so callers set only the ICMPv6 fields.
int
icmp6_reflect(mbuf *m, int off)
{
	if (off < 40) {
		if (nd6_debug)
			kern_log(LOG_DEBUG, "sanity fail: off=%lx, sizeof(ip6)=%lx in %s:%d\n",
			    long(off), long(40), "icmp6.cc", 2044);
		m_freem(m);
		return EINVAL;
	}
	if (off > 40) {
		// Extension headers in front of the ICMPv6 message are cut away.
		uint8_t ip6[40];
		m_copydata(m, 0, 40, ip6);
		// With off = 56 this cuts 16 bytes from the front, the start of the IPv6 header among
		// them. The saved copy is then written over the 40 bytes before the message, which now
		// starts at offset 40.
		m_adj(m, off - 40);
		if (m->len < 40 && (m = m_pullup(m, 40)) == nullptr)
			return ENOBUFS;
		memcpy(mtod<uint8_t *>(m), ip6, 40);
	}
	if (m_pkthdr(m).len < 48 || (m->len < 48 && (m = m_pullup(m, 48)) == nullptr)) {
		// m is null here when m_pullup() failed and had already freed the chain.
		if (m != nullptr)
			m_freem(m);
		return EINVAL;
	}
	uint8_t *h = mtod<uint8_t *>(m);
	uint8_t old_dst[16];
	// Saved first, because the next copy overwrites the destination with the peer's address.
	memcpy(old_dst, h + 24, 16);
	memcpy(h + 24, h + 8, 16);
	iff *f = rcv_family(m);
	rtb *t = family_rtb(f);
	if (t == nullptr) {
		m_freem(m);
		return ENETUNREACH;
	}
	ifl *local = iflocal_find(t->rtb_index);
	if (local == nullptr) {
		m_freem(m);
		return ENETUNREACH;
	}
	// The arrival unit goes out as the unit the output looks up in: a
	// link-local or link-scope destination is reached through it alone.
	m_pkthdr(m).lookup_ifl_index = m_pkthdr(m).rcv_ifl_index;
	// From here on the packet counts as received on the table's local unit, so the arrival family
	// had to be looked up before this line.
	m_pkthdr(m).rcv_ifl_index = local->ifl_index;
	const uint8_t *src = nullptr;
	// The answer comes from the address the peer used if that is a usable one of ours. A group,
	// anycast or tentative destination fails the test, and a source is selected for the peer's
	// address instead. f is not null here, since a null family would have given no table.
	if (usable_local(t, old_dst))
		src = old_dst;
	else
		src = in6_getsrc(f, h + 24);
	if (src == nullptr) {
		if (nd6_debug)
			kern_log(LOG_DEBUG, "icmp6_reflect: source can't be determined: dst=%s\n",
			    ip6_sprintf(h + 24));
		m_freem(m);
		return EADDRNOTAVAIL;
	}
	memmove(h + 8, src, 16);
	h[0] = 0x60;
	h[1] = h[2] = h[3] = 0;
	int plen = m_pkthdr(m).len - 40;
	h[4] = uint8_t(plen >> 8);
	h[5] = uint8_t(plen);
	h[6] = IPPROTO6_ICMPV6;
	// An Ethernet family uses the hop limit kept in its neighbor discovery state, unless that is
	// zero; otherwise the system default applies.
	h[7] = f != nullptr && f->iff_proc != nullptr && nd6_is_ether(f) ?
	    uint8_t(ND_IFF(f)->nd_chlim != 0 ? ND_IFF(f)->nd_chlim : ip6_defhlim) :
	    uint8_t(ip6_defhlim);
	// Must come after both addresses are final, because the checksum also covers them through the
	// pseudo-header.
	icmp6_cksum_set(m, 40);
	m->flags &= ~M_ICMP6_MCAST;
	return icmp6_output_fn(m, t);
}

int
icmp6_input(mbuf **mp, int *offp, int)
{
	mbuf *m = *mp;
	int off = *offp;
	if (m_pkthdr(m).len < off + 8) {
		ip6stat.ip6s_tooshort++;
		icmp6stat.icp6s_tooshort++;
		m_freem(m);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	if (m->len < off + 8 && (m = m_pullup(m, off + 8)) == nullptr) {
		ip6stat.ip6s_toosmall++;
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	*mp = m;
	int icmp6len = m_pkthdr(m).len - off;
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	// Summed with the received checksum in place, an intact message gives zero.
	if (in6_cksum(m, IPPROTO6_ICMPV6, uint32_t(off), uint32_t(icmp6len)) != 0) {
		icmp6stat.icp6s_checksum++;
		if (nd6_debug)
			kern_log(LOG_ERR, "ICMP6 checksum error(%d|%x) %s\n", ip6[off],
			    unsigned(be16_get(ip6 + off + 2)), ip6_sprintf(ip6 + 8));
		m_freem(m);
		*mp = nullptr;
		return IP6_INPUT_TAKEN;
	}
	uint8_t type = ip6[off], code = ip6[off + 1];
	icmp6stat.icp6s_inhist[type]++;
	auto badcode = [&] { icmp6stat.icp6s_badcode++; };
	auto badlen = [&] { icmp6stat.icp6s_badlen++; };
	// Indexed by the message's code, so the bounds tested in the cases below must match the table
	// sizes: five entries here with code > 4 refused, three in param_cmd with code > 2 refused.
	static const int unreach_cmd[5] = {8, 10, 20, 6, 11};
	static const int param_cmd[3] = {20, 10, 20};
	// A case that breaks, even after counting a bad code or length, still hands the message to the
	// raw sockets below; a case that returns has already given it up.
	switch (type) {
	case ICMP6_DST_UNREACH:
		if (code > 4)
			badcode();
		else
			icmp6_notify_error(m, off, icmp6len, unreach_cmd[code]);
		break;
	case ICMP6_PACKET_TOO_BIG:
		icmp6_notify_error(m, off, icmp6len, 5);
		break;
	case ICMP6_TIME_EXCEEDED:
		if (code > 1)
			badcode();
		else
			icmp6_notify_error(m, off, icmp6len, code == 0 ? 18 : 19);
		break;
	case ICMP6_PARAM_PROB:
		if (code > 2)
			badcode();
		else
			icmp6_notify_error(m, off, icmp6len, param_cmd[code]);
		break;
	case ICMP6_ECHO_REQUEST:
		if (code != 0)
			badcode();
		else
			echo(m, off);
		break;
	case ICMP6_ECHO_REPLY:
	case 140:
		if (code != 0)
			badcode();
		break;
	case ND_ROUTER_SOLICIT:
	case ND_ROUTER_ADVERT:
	case ND_NEIGHBOR_SOLICIT:
	case ND_NEIGHBOR_ADVERT: {
		// The fixed part each message must hold before its handler runs; a neighbor solicitation
		// of 20 bytes, for example, is counted as a bad length and not handled.
		int min = type == ND_ROUTER_SOLICIT ? 8 : type == ND_ROUTER_ADVERT ? 16 : 24;
		if (code != 0) {
			badcode();
			break;
		}
		if (icmp6len < min) {
			badlen();
			break;
		}
		iff *f = nullptr;
		// Looked up before the packet is handed over, because nd6_na_input() takes the family as
		// an argument and m may be gone afterwards.
		if (type == ND_NEIGHBOR_ADVERT && (f = rcv_family(m)) == nullptr) {
			kern_log(LOG_ERR, "%s: pkt received on ifl %u with no INET6 family",
			    "icmp6_input", m_pkthdr(m).rcv_ifl_index);
			m_freem(m);
			*mp = nullptr;
			return IP6_INPUT_TAKEN;
		}
		mbuf *n = handler_copy(mp);
		if (type == ND_ROUTER_SOLICIT)
			nd6_rs_input(n, off, icmp6len);
		else if (type == ND_ROUTER_ADVERT)
			nd6_ra_input(n, off, icmp6len);
		else if (type == ND_NEIGHBOR_SOLICIT)
			nd6_ns_input(n, off, icmp6len);
		else
			nd6_na_input(f, n, off, icmp6len);
		if (*mp == nullptr)
			return IP6_INPUT_TAKEN;
		break;
	}
	case MLD_LISTENER_QUERY:
	case MLD_LISTENER_REPORT:
	case MLD_V2_LISTENER_REPORT:
	case MLD_MTRACE: {
		if (icmp6len < MLD_MINLEN) {
			badlen();
			break;
		}
		mbuf *n = handler_copy(mp);
		mld6_input(&n, &off, IPPROTO6_ICMPV6);
		if (*mp == nullptr)
			return IP6_INPUT_TAKEN;
		break;
	}
	case MLD_LISTENER_DONE:
		if (icmp6len < MLD_MINLEN)
			badlen();
		break;
	// Redirects are counted in the input histogram and then freed, so neither the routing code nor
	// a raw socket sees them from here.
	case ND_REDIRECT:
		m_freem(m);
		*mp = nullptr;
		return IP6_INPUT_TAKEN;
	case 138:
		if (code > 1)
			badcode();
		else if (icmp6len < 16)
			badlen();
		break;
	case 139:
	case 200:
	case 201:
		break;
	default:
		if (nd6_debug)
			kern_log(LOG_DEBUG, "icmp6_input: unknown type %d(src=%s, dst=%s, ifid=%d)\n",
			    type, ip6_sprintf(ip6 + 8), ip6_sprintf(ip6 + 24),
			    int(m_pkthdr(m).rcv_ifl_index));
		// An unknown type below 128 is still an error about a quoted packet, so its transport is
		// told; an unknown informational type goes only to the raw sockets.
		if (type < 128)
			icmp6_notify_error(m, off, icmp6len, 22);
		break;
	}
	// Raw ICMPv6 sockets get what is left; the message was taken either way.
	return icmp6_rip6_input(mp, off);
}

void
icmp6_init()
{
	icmp6_error_hook = icmp6_error_send;
	icmp6_redirect_hook = icmp6_redirect_send;
	mld6_init();
}

} // namespace kernel

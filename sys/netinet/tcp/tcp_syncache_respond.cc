// The SYN-ACK of a SYN-cache entry, built from the entry alone: the
// listener has no connection to send it through yet.

#include "netinet/tcp/tcp_syncache.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_output.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/time.h"

namespace kernel {

namespace {

// Builds a complete IPv4 or IPv6 SYN-ACK in one fresh mbuf and hands it to IP output.
// Authentication and option lengths are settled first because later offsets depend on them; then
// come the headers, the route, the options with any digest, and the checksum over the finished TCP
// segment. The listener's block lends its route, TOS, TTL and socket, and its mutex stays held
// from before these reads until the return.
constexpr int IP4_HLEN = 20;
constexpr int IP6_HLEN = 40;
constexpr uint16_t IP_DF = 0x4000;
constexpr int IP6_MATCH_IFROUTE_MCAST = 5;

// The MSS the SYN-ACK offers: the configured one, else what the route's
// narrowest interface carries, else the family default.
int
advertised_mss(const syncache *sc, rt *route, bool v6)
{
	if (sc->sc_mss_config != 0 && sc->sc_mss_config != 0xffff)
		return sc->sc_mss_config;
	if (route != nullptr) {
		// An interface MTU of 1500 gives 1500 - 20 - 20 = 1460 for IPv4 and 1440 for IPv6.
		rnh *nh = rt_get_minmtu_nexthop(route, route->rt_nh);
		if (nh != nullptr && nh->rnh_iff != nullptr)
			return int(nh->rnh_iff->iff_mtu) - (v6 ? IP6_HLEN : IP4_HLEN) -
			    int(sizeof(tcphdr));
	}
	return v6 ? tcp_v6mssdflt : tcp_mssdflt;
}

} // namespace

// Returns 0 or an error. The received SYN in m is freed on every path, so callers must not touch
// it afterwards; the timer passes null. The entry itself stays with the caller, whatever the
// result.
int
syncache_respond(syncache *sc, mbuf *m)
{
	// A key-chain association needs a key in force now.
	keychain_elem *elem = nullptr;
	int authlen = 0;
	if (sc->sc_sav != nullptr) {
		if (key_sa_kind(sc->sc_sav) == SADB_SAKIND_KEYCHAIN) {
			int nlen = 0;
			const char *chain = key_sa_chain(sc->sc_sav, &nlen);
			if (chain == nullptr ||
			    keychain_elem_get_bytime(chain, nlen, uint32_t(time_second), &elem,
			    nullptr) != 0 || elem == nullptr) {
				tcpstat.tcps_nokey++;
				if (m != nullptr)
					m_freem(m);
				return EAUTH;
			}
			// The 4 extra bytes are a NOP, the option's kind and length, and the key id; a 12-byte
			// digest takes 16.
			authlen = key_digestlen(key_sa_alg(sc->sc_sav)) + 4;
		} else {
			// Two NOPs, kind, length and a 16-byte MD5 digest.
			authlen = 20;
		}
	}
	int optlen = 0;
	if (!(sc->sc_flags & SCF_NOOPT)) {
		optlen = TCPOLEN_MAXSEG + authlen;
		if (sc->sc_flags & SCF_WINSCALE)
			optlen += 4;
		if (sc->sc_flags & SCF_TIMESTAMP)
			optlen += TCPOLEN_TSTAMP_APPA;
		// With timestamps and the MD5 signature the 40 bytes are full:
		// the entry gives up SACK rather than overrun the area.
		if ((sc->sc_flags & SCF_SACK) && optlen + TCPOLEN_SACK_PERMITTED > TCP_MAXOLEN)
			sc->sc_flags &= ~SCF_SACK;
		if (sc->sc_flags & SCF_SACK)
			optlen += TCPOLEN_SACK_PERMITTED;
		// The data offset counts 32-bit words, so 22 bytes of MSS, scale, timestamp and SACK
		// options become 24; the zeroed tail reads as end of options.
		optlen = (optlen + 3) & ~3;
	}
	if (m != nullptr)
		m_freem(m);
	const bool v6 = (sc->sc_inc.inc_flags & INC_ISIPV6) != 0;
	const int hlen = v6 ? IP6_HLEN : IP4_HLEN;

	const int tlen = int(sizeof(tcphdr)) + optlen;
	const int len = hlen + tlen;
	// Headers and options must fit in one mbuf behind the room kept for a link header, since
	// everything below writes through a single pointer.
	if (len > MHLEN - max_linkhdr)
		return ENOBUFS;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	m->data += max_linkhdr;
	m->len = len;
	m_pkthdr(m).len = len;
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;

	inpcb *linp = sc->sc_tp->t_inpcb;
	mtx_guard g(&linp->inp_mtx);

	uint8_t *ip = mtod<uint8_t *>(m);
	memset(ip, 0, size_t(len));
	if (v6) {
		be32_put(ip, 0x60000000u | (be32(sc->sc_flowlabel) & 0x000fffffu));
		be16_put(ip + 4, uint16_t(tlen));
		ip[6] = IPPROTO_TCP;
		memcpy(ip + 8, sc->sc_inc.inc_laddr.pad, 16);
		memcpy(ip + 24, sc->sc_inc.inc_faddr.pad, 16);
	} else {
		ip[0] = 0x45;
		ip[1] = linp->inp_ip_tos;
		be16_put(ip + 2, uint16_t(len));
		if (path_mtu_discovery && !(sc->sc_flags & SCF_UNREACH))
			be16_put(ip + 6, IP_DF);
		ip[8] = linp->inp_ip_ttl != 0 ? linp->inp_ip_ttl : uint8_t(ip_defttl);
		ip[9] = IPPROTO_TCP;
		memcpy(ip + 12, &sc->sc_inc.inc_laddr.ia4, 4);
		memcpy(ip + 16, &sc->sc_inc.inc_faddr.ia4, 4);
	}

	auto *th = reinterpret_cast<tcphdr *>(ip + hlen);
	th->th_sport = sc->sc_inc.inc_lport;
	th->th_dport = sc->sc_inc.inc_fport;
	// The entry keeps both numbers in host order. The peer's SYN takes up one sequence number,
	// hence the + 1.
	th->th_seq = be32(sc->sc_iss);
	th->th_ack = be32(sc->sc_irs + 1);
	th_set_off(th, tlen >> 2);
	th->th_flags = TH_SYN | TH_ACK;
	be16_put(&th->th_win, sc->sc_wnd);

	// The lookups are given the packet's IP header, so they must follow its filling. A link-local
	// address does not tell which link it is on, so that lookup also takes sc_rcv_ifl.
	rt *route = linp->inp_rt;
	if (route == nullptr && v6) {
		const bool ll = in6_is_linklocal(sc->sc_inc.inc_faddr.pad);
		route = ip6_rtlookup(ll ? IP6_MATCH_IFROUTE_MCAST : IP_MATCH_ELIGIBLE, ip,
		    ll ? sc->sc_rcv_ifl : null_ifl_idx, syncache_table(sc));
	} else if (route == nullptr) {
		route = ip_rtlookup(IP_MATCH_ELIGIBLE, ip, null_ifl_idx, 1, syncache_table(sc));
	}

	if (optlen > 0) {
		uint8_t *o = ip + hlen + sizeof(tcphdr);
		o[0] = TCPOPT_MAXSEG;
		o[1] = TCPOLEN_MAXSEG;
		be16_put(o + 2, uint16_t(advertised_mss(sc, route, v6)));
		o += TCPOLEN_MAXSEG;
		if (sc->sc_flags & SCF_WINSCALE) {
			o[0] = TCPOPT_NOP;
			o[1] = TCPOPT_WINDOW;
			o[2] = TCPOLEN_WINDOW;
			o[3] = sc->sc_request_r_scale;
			o += 4;
		}
		if (sc->sc_flags & SCF_TIMESTAMP) {
			o[0] = o[1] = TCPOPT_NOP;
			o[2] = TCPOPT_TIMESTAMP;
			o[3] = TCPOLEN_TIMESTAMP;
			be32_put(o + 4, uint32_t(ticks));
			be32_put(o + 8, sc->sc_tsrecent);
			o += TCPOLEN_TSTAMP_APPA;
		}
		if (sc->sc_flags & SCF_SACK) {
			o[0] = TCPOPT_SACK_PERMITTED;
			o[1] = TCPOLEN_SACK_PERMITTED;
			o += TCPOLEN_SACK_PERMITTED;
		}
		if (sc->sc_sav != nullptr) {
			uint8_t *digest;
			if (elem != nullptr) {
				o[0] = TCPOPT_NOP;
				o[1] = TCPOPT_AUTH;
				o[2] = uint8_t(authlen - 1);
				o[3] = elem->kce_keyid;
				digest = o + 4;
			} else {
				o[0] = o[1] = TCPOPT_NOP;
				o[2] = TCPOPT_SIGNATURE;
				o[3] = TCPOLEN_SIGNATURE;
				digest = o + 4;
			}
			uint8_t mac[28];
			// Runs once the other options are in place and before the checksum, which also sums
			// the digest bytes. Only a result that fits its field is copied, at most 16 bytes for
			// a signature.
			const int n = tcp_compute_digest(m, ip, th, tlen, tlen, mac, sc->sc_sav, elem);
			if (n > 0 && n <= authlen - 4)
				memcpy(digest, mac, size_t(n));
		}
	}
	if (v6) {
		be16_put(&th->th_sum, in6_cksum(m, IPPROTO_TCP, IP6_HLEN, uint32_t(tlen)));
		const iff *f = route != nullptr && route->rt_nh != nullptr ? route->rt_nh->rnh_iff :
		    nullptr;
		// The hop limit is not part of the pseudo-header, so it can be set after the checksum.
		ip[7] = uint8_t(in6_selecthlim(nullptr,
		    f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0));
		return ip6_output(m, nullptr, nullptr, route, 0, linp);
	}
	th->th_sum = tcp_cksum4(m, IP4_HLEN, tlen);

	socket *lso = linp->inp_socket;
	// Zero from this call means failure, and the packet must then be freed here because ip_output
	// will not get it.
	if (lso != nullptr && ipsec_set_so_in_mbuf(m, lso) == 0) {
		m_freem(m);
		return ENOMEM;
	}
	return ip_output(m, nullptr, route, 0, linp);
}

} // namespace kernel

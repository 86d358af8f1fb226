// Bare segments outside the output path: resets and acknowledgements for
// a connection (keepalives, challenge ACKs) or for a received segment
// that has none, reusing the received packet where it can and carrying
// the authentication option when an association applies.

#include "netinet/tcp/tcp_output.h"

#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr int TCP_HLEN = 20;
constexpr int IP6_HLEN = 40;

void
swap_bytes(uint8_t *a, uint8_t *b, int n)
{
	uint8_t t[16];
	memcpy(t, a, size_t(n));
	memcpy(a, b, size_t(n));
	memcpy(b, t, size_t(n));
}

void
swap4(uint8_t *a, uint8_t *b)
{
	swap_bytes(a, b, 4);
}

// The association in force for the reply: the connection's, or one looked
// up for the answered segment (*looked set: the caller releases it).
secasvar *
reply_key(tcpcb *tp, const uint8_t *ip, const tcphdr *th, rtb *table, bool *looked)
{
	*looked = false;
	if (tp != nullptr && tp->sav != nullptr)
		return tp->sav;
	const char *name = table != nullptr ? table->rtb_name : "default";
	const bool v6 = (ip[0] >> 4) == 6;
	secasvar *sav = tcp_getkey_subr(v6 ? 1 : 0, name, v6 ? ip + 24 : ipv4_view(ip).dst(),
	    v6 ? ip + 8 : ipv4_view(ip).src(), th->th_dport, th->th_sport, 0);
	*looked = sav != nullptr;
	return sav;
}

} // namespace

int
tcp_respond(tcpcb *tp, void *ipgen, tcphdr *th, mbuf *m, tcp_seq ack, tcp_seq seq, int flags)
{
	inpcb *inp = tp != nullptr ? tp->t_inpcb : nullptr;
	socket *so = inp != nullptr ? inp->inp_socket : nullptr;
	if (so != nullptr && so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_SECONDARY)) {
		m_freem(m);
		return 0;
	}

	long win = 0;
	if (tp != nullptr && !(flags & TH_RST)) {
		win = sbspace(&so->so_rcv);
		if (win > long(TCP_MAXWIN) << tp->rcv_scale)
			win = long(TCP_MAXWIN) << tp->rcv_scale;
	}

	// The family of the answered header; IPv6 replies carry no options.
	const bool v6 = (static_cast<const uint8_t *>(ipgen)[0] >> 4) == 6;
	const int af = v6 ? AF_INET6_RT : AF_INET_RT;
	const int nethlen = v6 ? IP6_HLEN : IP_HLEN;
	const int alen = v6 ? 16 : 4, aoff = v6 ? 8 : 12;

	// The table: the connection's, else that of the unit the answered
	// segment arrived on.
	rtb *table = nullptr;
	if (tp != nullptr) {
		in_pcb_rtb pr = in_pcb_rtb_of(inp);
		table = in_rtb_lookup(af, &pr, null_ifl_idx, 0, tcp_conn_ifl(tp));
	} else if (m != nullptr) {
		table = in_rtb_lookup(af, nullptr, m_pkthdr(m).rcv_ifl_index, 0, null_ifl_idx);
	}

	bool looked;
	secasvar *sav = reply_key(tp, static_cast<const uint8_t *>(ipgen), th, table, &looked);
	auto release = [&]() {
		if (looked)
			key_freesav(sav);
	};
	keychain_elem *elem = nullptr;
	int optbytes = 0, maclen = 0;
	if (sav != nullptr && key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN) {
		int nlen = 0;
		const char *name = key_sa_chain(sav, &nlen);
		keychain *chain = nullptr;
		if (name != nullptr && nlen > 0)
			(void)keychain_elem_get_bytime(name, nlen, uint32_t(time_second), &elem, &chain);
		maclen = key_digestlen(key_sa_alg(sav));
		if (elem == nullptr || maclen <= 0 || maclen > TCPOLEN_AUTH_MAX - TCPOLEN_AUTH_MIN) {
			tcpstat.tcps_nokey++;
			release();
			m_freem(m);
			return EAUTH;
		}
		optbytes = maclen + 4;
	} else if (sav != nullptr) {
		optbytes = 20;
	}

	int ipopt = 0, srr = 0;
	uint8_t *ip;
	if (m != nullptr) {
		m_freem(m->next);
		m->next = nullptr;
		m->data = static_cast<caddr_t>(ipgen);
		m->len = 0;
		if (m_trailingspace(m) < nethlen + TCP_HLEN + optbytes) {
			// A shared buffer: the headers move to one of their own.
			mbuf *n = m_gethdr(M_DONTWAIT, MT_HEADER);
			if (n == nullptr) {
				release();
				m_freem(m);
				return ENOBUFS;
			}
			n->data += (MHLEN - nethlen - TCP_HLEN - optbytes) & ~3;
			memcpy(n->data, ipgen, size_t(nethlen));
			memcpy(n->data + nethlen, th, TCP_HLEN);
			m_freem(m);
			m = n;
			th = reinterpret_cast<tcphdr *>(m->data + nethlen);
		}
		ip = mtod<uint8_t *>(m);
		swap_bytes(ip + aoff, ip + aoff + alen, alen);
		auto *nth = reinterpret_cast<tcphdr *>(ip + nethlen);
		if (nth != th) {
			nth->th_sport = th->th_sport;
			nth->th_dport = th->th_dport;
		}
		uint16_t t = nth->th_sport;
		nth->th_sport = nth->th_dport;
		nth->th_dport = t;
		th = nth;
	} else {
		if (!v6 && tp != nullptr && inp->inp_options != nullptr &&
		    inp->inp_options->len >= 4) {
			uint16_t l, o;
			memcpy(&l, inp->inp_options->data, 2);
			memcpy(&o, inp->inp_options->data + 2, 2);
			if (l <= 40 && (l & 3) == 0 && int(l) + 4 <= inp->inp_options->len &&
			    (o == 0 || int(o) + 4 <= l)) {
				ipopt = l;
				srr = o;
			}
		}
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr) {
			release();
			return ENOBUFS;
		}
		int hl = nethlen + ipopt + TCP_HLEN + optbytes;
		m->data += (MHLEN - hl) & ~3;
		ip = mtod<uint8_t *>(m);
		memcpy(ip, ipgen, size_t(nethlen));
		if (ipopt > 0)
			memcpy(ip + IP_HLEN, inp->inp_options->data + 4, size_t(ipopt));
		memcpy(ip + nethlen + ipopt, th, TCP_HLEN);
		th = reinterpret_cast<tcphdr *>(ip + nethlen + ipopt);
		flags = TH_ACK;
	}
	const int iphlen = nethlen + ipopt;
	const int tlen = TCP_HLEN + optbytes;
	m->len = iphlen + tlen;
	m_pkthdr(m).len = m->len;
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = null_ifl_idx;

	if (v6) {
		be32_put(ip, 0x60000000u);
		be16_put(ip + 4, uint16_t(tlen));
		ip[6] = IPPROTO_TCP;
		rt *r = tp != nullptr ? inp->inp_rt : nullptr;
		const iff *f = r != nullptr && r->rt_nh != nullptr ? r->rt_nh->rnh_iff : nullptr;
		const uint32_t out = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
		ip[7] = uint8_t(in6_selecthlim(inp, out));
	} else {
		ip[0] = uint8_t(0x40 | (iphlen >> 2));
		ip[1] = tp != nullptr ? inp->inp_ip_tos : 0;
		ip[6] = ip[7] = 0;
		ip[8] = tp != nullptr ? inp->inp_ip_ttl : uint8_t(ip_defttl);
		ip[9] = IPPROTO_TCP;
		ip[10] = ip[11] = 0;
	}
	bool srcrouted = false;
	if (srr != 0) {
		swap4(ip + 16, ip + IP_HLEN + srr);
		srcrouted = true;
	}

	th->th_seq = be32(seq);
	th->th_ack = be32(ack);
	th_set_off(th, tlen >> 2);
	th->th_flags = uint8_t(flags);
	th->th_win = be16(uint16_t(tp != nullptr ? win >> tp->rcv_scale : win));
	th->th_urp = 0;
	th->th_sum = 0;
	if (flags & (TH_SYN | TH_FIN | TH_RST))
		tcpstat.tcps_sndctrl++;
	if (flags & TH_RST)
		tcpstat.tcps_sndrst++;

	if (optbytes > 0) {
		uint8_t *o = reinterpret_cast<uint8_t *>(th + 1);
		uint8_t *out;
		if (elem != nullptr) {
			o[0] = TCPOPT_NOP;
			o[1] = TCPOPT_AUTH;
			o[2] = uint8_t(optbytes - 1);
			o[3] = elem->kce_keyid;
			out = o + 4;
		} else {
			o[0] = TCPOPT_NOP;
			o[1] = TCPOPT_NOP;
			o[2] = TCPOPT_SIGNATURE;
			o[3] = TCPOLEN_SIGNATURE;
			out = o + 4;
		}
		memset(out, 0, size_t(optbytes - 4));
		if (tcp_compute_digest(m, ip, th, tlen, iphlen + tlen, out, sav, elem) < 0) {
			release();
			m_freem(m);
			return EAUTH;
		}
	}

	if (v6) {
		be16_put(&th->th_sum, in6_cksum(m, IPPROTO_TCP, uint32_t(iphlen), uint32_t(tlen)));
	} else {
		be16_put(ip + 2, uint16_t(m_pkthdr(m).len));
		th->th_sum = tcp_cksum4(m, iphlen, tlen);
	}
	release();
	if (v6)
		return ip6_output(m, nullptr, tp != nullptr ? nullptr : table,
		    tp != nullptr ? inp->inp_rt : nullptr, 0, inp);

	if (so != nullptr && ipsec_set_so_in_mbuf(m, so) == 0) {
		m_freem(m);
		return ENOMEM;
	}
	uint32_t oflags = 0;
	rt *route = nullptr;
	if (tp != nullptr) {
		if (so->so_options & SO_DONTROUTE) {
			in_pcb_rtb pr = in_pcb_rtb_of(inp);
			table = in_rtb_lookup(AF_INET_RT, &pr, inp->inp_ifl_idx, 0, null_ifl_idx);
			oflags = IP_ROUTETOIF;
		}
		if (!srcrouted)
			route = inp->inp_rt;
	}
	return ip_output(m, table, route, oflags, inp);
}

} // namespace kernel

// The association a TCP connection authenticates its segments with. The
// SPI of the lookup is the listening side's port, so both ends of one
// session find the same association.

#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_special.h"
#include "netinet/tcp/tcp_var.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/socket.h"

namespace kernel {

secasvar *
tcp_getkey_subr(int is_ipv6, const char *table_name, const uint8_t *src, const uint8_t *dst,
    uint16_t sport, uint16_t dport, int use_dport)
{
	uint16_t port = use_dport ? dport : sport;
	return key_allocsa(is_ipv6 ? AF_INET6 : AF_INET, src, dst, IPPROTO_TCP,
	    be16_get(&port), table_name);
}

secasvar *
tcp_getkey(tcpcb *tp, const uint8_t *src, const uint8_t *dst, uint16_t sport, uint16_t dport,
    int use_dport)
{
	inpcb *inp = tp->t_inpcb;
	int is_ipv6 = (inp->inp_vflag & INP_IPV6) != 0;
	in_pcb_rtb pr = in_pcb_rtb_of(inp);
	rtb *t = in_rtb_lookup(is_ipv6 ? AF_INET6 : AF_INET, &pr, null_ifl_idx, 0,
	    tcp_conn_ifl(tp));
	secasvar *sav = tcp_getkey_subr(is_ipv6, t != nullptr ? t->rtb_name : "default", src,
	    dst, sport, dport, use_dport);
	if (sav == nullptr)
		return nullptr;
	// A block holds one association; a second lookup replaces the first.
	tcp_freekey(tp);
	tp->t_flags &= ~(TF_SIGNATURE | TF_AUTH_OPTION);
	tp->t_flags |= key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN ? TF_AUTH_OPTION : TF_SIGNATURE;
	tp->sav = sav;
	return sav;
}

void
tcp_freekey(tcpcb *tp)
{
	if (tp->sav != nullptr) {
		key_freesav(tp->sav);
		tp->sav = nullptr;
	}
}

} // namespace kernel

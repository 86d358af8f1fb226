// SYN cookies: the initial sequence number carries the MSS index and the
// secret slot, keyed by an MD5 digest of the connection and that slot's
// secret, so an ACK can rebuild the entry after the cache dropped it.
// Timestamps, window scaling, SACK and any association are lost.

#include "netinet/tcp/tcp_syncache.h"

#include "geom/part/geom_md5.h"
#include "netinet/in_rmx.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/socketvar.h"

namespace kernel {

struct tcp_secret tcp_secret[SYNCOOKIE_NSECRETS];
const int tcp_msstab[4] = {0, 536, 1460, 8960};

namespace {

constexpr uint32_t SLOT_MASK = SYNCOOKIE_NSECRETS - 1;
constexpr int SECRET_LIFE_S = 16;	// also the window after an overflow

uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void
cookie_digest(const in_conninfo *inc, int slot, uint8_t md5[16])
{
	MD5_CTX ctx;
	MD5Init(&ctx);
	uint8_t block[28] = {};
	if (inc->inc_flags & INC_ISIPV6) {
		MD5Update(&ctx, &inc->inc_laddr, 16);
		MD5Update(&ctx, &inc->inc_faddr, 16);
	} else {
		memcpy(block, &inc->inc_laddr.ia4, 4);
		memcpy(block + 4, &inc->inc_faddr.ia4, 4);
	}
	memcpy(block + 8, tcp_secret[slot].ts_secbits, 16);
	memcpy(block + 24, &inc->inc_lport, 2);
	memcpy(block + 26, &inc->inc_fport, 2);
	MD5Update(&ctx, block, sizeof block);
	MD5Final(md5, &ctx);
}

} // namespace

void
syncache_random(void *buf, int len)
{
	int got = read_random(buf, len);
	if (got < 0)
		got = 0;
	// Until the device has entropy, the stirred generator fills the rest:
	// a zero secret would make every cookie guessable.
	auto *p = static_cast<uint8_t *>(buf);
	for (int i = got; i < len; i++)
		p[i] = uint8_t(arc4random());
}

tcp_seq
syncookie_generate(syncache *sc, uint32_t *flowid)
{
	const int slot = int(uint32_t(ticks) * 2 / uint32_t(hz) & SLOT_MASK);
	struct tcp_secret &s = tcp_secret[slot];
	if (SEQ_LT(s.ts_expire, uint32_t(ticks))) {
		syncache_random(s.ts_secbits, sizeof s.ts_secbits);
		s.ts_expire = uint32_t(ticks) + uint32_t(SECRET_LIFE_S * hz);
	}
	uint32_t idx = 0;
	for (uint32_t i = 3; i > 0; i--)
		if (tcp_msstab[i] <= sc->sc_peer_mss) {
			idx = i;
			break;
		}
	uint8_t md5[16];
	cookie_digest(&sc->sc_inc, slot, md5);
	*flowid = le32(md5 + 4);
	return ((idx << 5) | uint32_t(slot)) ^ sc->sc_irs ^ (le32(md5) & ~0x1fu);
}

syncache *
syncookie_lookup(in_conninfo *inc, tcphdr *th, socket *lso)
{
	const uint32_t data = (th->th_ack - 1) ^ (th->th_seq - 1);
	const int slot = int(data & SLOT_MASK);
	inpcb *linp = sotoinpcb(lso);
	tcpcb *ltp = intotcpcb(linp);
	const uint32_t now = uint32_t(ticks);
	if (SEQ_LT(tcp_secret[slot].ts_expire, now) ||
	    now - ltp->ts_recent > uint32_t(SECRET_LIFE_S * hz))
		return nullptr;
	uint8_t md5[16];
	cookie_digest(inc, slot, md5);
	const uint32_t rest = data ^ le32(md5);
	if (rest & ~0x7fu)
		return nullptr;

	auto *sc = static_cast<syncache *>(uma_zalloc(tcp_syncache.zone, M_NOWAIT | M_ZERO));
	if (sc == nullptr)
		return nullptr;
	sc->sc_inc.inc_flags = inc->inc_flags & INC_ISIPV6;
	sc->sc_inc.inc_fport = inc->inc_fport;
	sc->sc_inc.inc_lport = inc->inc_lport;
	sc->sc_inc.inc_rtbl_idx = inc->inc_rtbl_idx;
	sc->sc_inc.inc_faddr = inc->inc_faddr;
	sc->sc_inc.inc_laddr = inc->inc_laddr;
	sc->sc_tp = ltp;
	sc->sc_gencnt = linp->inp_gencnt;
	if (linp->inp_rt != nullptr)
		in_rtfree(linp, 0);
	if ((inc->inc_flags & INC_ISIPV6) && (linp->inp_flags & IN6P_AUTOFLOWLABEL))
		sc->sc_flowlabel = le32(md5 + 4) & be32(0x000fffffu);
	sc->sc_irs = th->th_seq - 1;
	sc->sc_iss = th->th_ack - 1;
	sc->sc_wnd = syncache_window(lso);
	sc->sc_peer_mss = uint16_t(tcp_msstab[rest >> 5]);
	return sc;
}

} // namespace kernel

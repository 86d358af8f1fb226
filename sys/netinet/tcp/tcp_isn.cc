// Initial send sequence numbers, RFC 1948 style: a keyed hash of the
// connection's addresses and ports plus an offset that grows with time and
// with every number issued, so a peer cannot guess the next connection's
// numbers and an old incarnation's segments fall outside the new window.

#include "netinet/tcp/tcp_var.h"

#include "dev/random/randomdev.h"
#include "geom/part/geom_md5.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

uint8_t isn_secret[32];
MD5_CTX isn_ctx;
int isn_last_reseed;
uint32_t isn_offset, isn_offset_old;
callout isn_callout;

namespace {

constexpr uint32_t ISN_BYTES_PER_TICK_PERIOD = 10485;	// per 10 ms: about 1 MB/s
constexpr uint32_t ISN_STEP = 4096;
constexpr uint32_t ISN_STEP_RANDOM = 0xfff;

bool isn_secret_drawn;

void
isn_draw_secret()
{
	// Until the generator is seeded read_random only has the pre-seed
	// pool, which may give fewer bytes than asked or none.
	int got = read_func == read_random_phony ? 0 : read_random(isn_secret, sizeof isn_secret);
	if (got < int(sizeof isn_secret)) {
		kern_log(LOG_WARNING,
		    "tcp: random source not seeded before the first ISN; the ISN secret is weak\n");
		if (got < 0)
			got = 0;
		for (int i = got; i < int(sizeof isn_secret); i++)
			isn_secret[i] = uint8_t(arc4random());
	}
	isn_secret_drawn = true;
	isn_last_reseed = ticks;
}

} // namespace

tcp_seq
tcp_new_isn(tcpcb *tp)
{
	if (!isn_secret_drawn || (tcp_isn_reseed_interval > 0 &&
	    uint32_t(isn_last_reseed + tcp_isn_reseed_interval * hz) < uint32_t(ticks)))
		isn_draw_secret();
	inpcb *inp = tp->t_inpcb;
	MD5Init(&isn_ctx);
	MD5Update(&isn_ctx, &inp->inp_fport, sizeof inp->inp_fport);
	MD5Update(&isn_ctx, &inp->inp_lport, sizeof inp->inp_lport);
	if (inp->inp_vflag & INP_IPV6) {
		MD5Update(&isn_ctx, &inp->inp_faddr, sizeof inp->inp_faddr);
		MD5Update(&isn_ctx, &inp->inp_laddr, sizeof inp->inp_laddr);
	} else {
		MD5Update(&isn_ctx, &inp->inp_faddr.ia4, 4);
		MD5Update(&isn_ctx, &inp->inp_laddr.ia4, 4);
	}
	MD5Update(&isn_ctx, isn_secret, sizeof isn_secret);
	uint8_t d[16];
	MD5Final(d, &isn_ctx);
	isn_offset += ISN_STEP + (arc4random() & ISN_STEP_RANDOM);
	uint32_t h = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 |
	    uint32_t(d[3]) << 24;
	return h + isn_offset;
}

void
tcp_isn_tick(void *)
{
	INP_INFO_LOCK(&tcbinfo);
	uint32_t floor = isn_offset_old + ISN_BYTES_PER_TICK_PERIOD;
	if (isn_offset < floor)
		isn_offset = floor;
	isn_offset_old = isn_offset;
	callout_reset(&isn_callout, hz / 100 > 0 ? hz / 100 : 1, tcp_isn_tick, nullptr);
	INP_INFO_UNLOCK(&tcbinfo);
}

void
tcp_isn_init()
{
	callout_init(&isn_callout, 1);
	tcp_isn_tick(nullptr);
}

void
tcp_isn_fini()
{
	callout_stop(&isn_callout);
}

} // namespace kernel

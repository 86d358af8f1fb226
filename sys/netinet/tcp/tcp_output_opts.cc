// The option area of an outgoing segment, in the one order every segment
// uses: MSS, window scale, timestamps, the authentication option, SACK
// permitted (when it still fits), SACK blocks, then zero padding to a
// word.

#include "netinet/tcp/tcp_output.h"

#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
put32(uint8_t *p, uint32_t v)
{
	v = be32(v);
	memcpy(p, &v, 4);
}

} // namespace

int
tcp_addoptions(const tcpcb *tp, const tcp_optin &in, uint8_t *opt, int *digest)
{
	int n = 0;
	*digest = -1;
	const bool noopt = (tp->t_flags & TF_NOOPT) != 0;
	const bool syn = (in.flags & TH_SYN) != 0, ack = (in.flags & TH_ACK) != 0;
	if (syn && !noopt) {
		opt[n++] = TCPOPT_MAXSEG;
		opt[n++] = TCPOLEN_MAXSEG;
		opt[n++] = uint8_t(in.mss >> 8);
		opt[n++] = uint8_t(in.mss);
		if ((tp->t_flags & TF_REQ_SCALE) && (!ack || (tp->t_flags & TF_RCVD_SCALE))) {
			opt[n++] = TCPOPT_NOP;
			opt[n++] = TCPOPT_WINDOW;
			opt[n++] = TCPOLEN_WINDOW;
			opt[n++] = tp->request_r_scale;
		}
	}
	if ((tp->t_flags & TF_REQ_TSTMP) && !noopt && !(in.flags & TH_RST) &&
	    (!ack || (tp->t_flags & TF_RCVD_TSTMP))) {
		opt[n++] = TCPOPT_NOP;
		opt[n++] = TCPOPT_NOP;
		opt[n++] = TCPOPT_TIMESTAMP;
		opt[n++] = TCPOLEN_TIMESTAMP;
		put32(opt + n, in.tsval);
		put32(opt + n + 4, tp->ts_recent);
		n += 8;
	}
	if (tp->t_flags & TF_SIGNATURE) {
		opt[n++] = TCPOPT_NOP;
		opt[n++] = TCPOPT_NOP;
		opt[n++] = TCPOPT_SIGNATURE;
		opt[n++] = TCPOLEN_SIGNATURE;
		*digest = n;
		memset(opt + n, 0, 16);
		n += 16;
	} else if (tp->t_flags & TF_AUTH_OPTION) {
		opt[n++] = TCPOPT_NOP;
		opt[n++] = TCPOPT_AUTH;
		opt[n++] = uint8_t(in.maclen + 3);
		opt[n++] = in.keyid;
		*digest = n;
		memset(opt + n, 0, size_t(in.maclen));
		n += in.maclen;
	}
	// With timestamps and the MD5 signature a SYN's area is full: SACK
	// permitted gives way rather than run past the 40 bytes.
	if (tp->sack_enable && !noopt && syn && (!ack || (tp->t_flags & TF_SACK_PERMIT)) &&
	    TCP_MAXOLEN - n >= TCPOLEN_SACK_PERMITTED) {
		opt[n++] = TCPOPT_SACK_PERMITTED;
		opt[n++] = TCPOLEN_SACK_PERMITTED;
	}
	if (tp->sack_enable && !noopt && tp->t_state >= TCPS_ESTABLISHED &&
	    (tp->t_flags & TF_SACK_PERMIT) && tp->rcv_numsacks > 0 &&
	    TCP_MAXOLEN - n >= 2 + TCPOLEN_SACK) {
		int k = (TCP_MAXOLEN - n - 2) / TCPOLEN_SACK;
		if (k > tp->rcv_numsacks)
			k = tp->rcv_numsacks;
		int pad = (4 - (n + 2 + TCPOLEN_SACK * k) % 4) % 4;
		while (k > 0 && n + pad + 2 + TCPOLEN_SACK * k > TCP_MAXOLEN)
			k--;
		if (k > 0) {
			for (int i = 0; i < pad; i++)
				opt[n++] = TCPOPT_NOP;
			opt[n++] = TCPOPT_SACK;
			opt[n++] = uint8_t(2 + TCPOLEN_SACK * k);
			for (int i = 0; i < k; i++) {
				put32(opt + n, tp->sackblks[i].start);
				put32(opt + n + 4, tp->sackblks[i].end);
				n += TCPOLEN_SACK;
			}
			tcpstat.tcps_sack_send_blocks++;
		}
	}
	while (n % 4 != 0 && n < TCP_MAXOLEN)
		opt[n++] = TCPOPT_EOL;
	return n;
}

} // namespace kernel

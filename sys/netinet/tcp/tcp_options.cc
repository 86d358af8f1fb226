// The parser of a received segment's TCP options. A malformed option
// stops the walk; what was read before it stays valid. Options that only
// mean something on a SYN are ignored elsewhere.

#include "netinet/tcp/tcp_var.h"

#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

void
tcp_dooptions(tcpopt *to, const uint8_t *cp, int cnt, int is_syn, tcpcb *tp)
{
	memset(to, 0, sizeof *to);
	while (cnt > 0) {
		const int opt = cp[0];
		if (opt == TCPOPT_EOL)
			break;
		int optlen = 1;
		if (opt != TCPOPT_NOP) {
			if (cnt < 2)
				break;
			optlen = cp[1];
			if (optlen < 2 || optlen > cnt)
				break;
		}
		switch (opt) {
		case TCPOPT_MAXSEG:
			if (optlen == TCPOLEN_MAXSEG && is_syn) {
				to->to_flags |= TOF_MSS;
				to->to_mss = be16_get(cp + 2);
			}
			break;
		case TCPOPT_WINDOW:
			if (optlen == TCPOLEN_WINDOW && is_syn) {
				to->to_flags |= TOF_SCALE;
				to->to_wscale = uint8_t(cp[2] < TCP_MAX_WINSHIFT ? cp[2] : TCP_MAX_WINSHIFT);
			}
			break;
		case TCPOPT_SACK_PERMITTED:
			if (optlen == TCPOLEN_SACK_PERMITTED && is_syn && tcp_do_sack)
				to->to_flags |= TOF_SACK;
			break;
		case TCPOPT_SACK:
			if (optlen > 2 && (optlen - 2) % TCPOLEN_SACK == 0) {
				to->to_nsacks = uint8_t((optlen - 2) / TCPOLEN_SACK);
				to->to_sacks = cp + 2;
				tcpstat.tcps_sack_rcv_blocks++;
			}
			break;
		case TCPOPT_TIMESTAMP:
			if (optlen == TCPOLEN_TIMESTAMP) {
				to->to_flags |= TOF_TS;
				to->to_tsval = be32_get(cp + 2);
				to->to_tsecr = be32_get(cp + 6);
				// An echo of a time we have not reached yet cannot
				// be ours; it gives no round-trip sample.
				const uint32_t now = uint32_t(ticks) + (tp != nullptr ? tp->ts_delta : 0);
				if (to->to_tsecr != 0 && SEQ_GT(to->to_tsecr, now))
					to->to_tsecr = 0;
			}
			break;
		case TCPOPT_SIGNATURE:
			if (optlen == TCPOLEN_SIGNATURE) {
				to->to_flags |= TOF_SIGNATURE;
				memcpy(to->to_digest, cp + 2, TCPOLEN_SIGNATURE - 2);
			}
			break;
		case TCPOPT_AUTH:
			// Kind, length and key id, then at most the digest area:
			// anything else is malformed, and the missing option then
			// fails authentication.
			if (optlen < TCPOLEN_AUTH_MIN || optlen > TCPOLEN_AUTH_MAX)
				return;
			to->to_flags |= TOF_AUTH;
			to->to_keyid = cp[2];
			to->to_digest_len = uint8_t(optlen - TCPOLEN_AUTH_MIN);
			// A copy: the check zeroes the MAC field in its own copy
			// of the header, and the segment stays as it arrived.
			memcpy(to->to_digest, cp + 3, to->to_digest_len);
			break;
		default:
			break;
		}
		cp += optlen;
		cnt -= optlen;
	}
}

} // namespace kernel

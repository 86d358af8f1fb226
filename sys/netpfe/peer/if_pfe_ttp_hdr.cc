// The TTP header towards an engine and the engine's protocol numbers.

#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

uint64_t if_pfe_ttp_stats[TTPS_NCOUNTERS];

int
ttp_tx_hdr_build(const ttp_tx_args &a, uint8_t *out, uint32_t *hdrlen)
{
	// Summed in 64 bits: no 32-bit operand can wrap them.
	uint64_t extra = a.tag_len;
	if (a.type == TTP_TYPE_TX_DEVICE)
		extra += uint64_t(a.rewrite_len) + a.cookie_len;
	uint64_t len = a.pktlen + extra;
	if (len > 0xffff)
		return EMSGSIZE;
	uint32_t hl = uint32_t(TTP_HDRLEN + extra);
	memset(out, 0, TTP_HDRLEN);
	out[0] = a.type;
	out[2] = a.proto;
	out[3] = a.prio;
	be32_put(out + 4, a.index);
	be16_put(out + 8, uint16_t(len));
	be16_put(out + 10, a.destmask);
	out[16] = a.hint16;
	out[19] = a.hint19;
	*hdrlen = hl;
	return 0;
}

uint8_t
if_pfe_ttp_pfe_proto(int l3proto)
{
	// The engines' protocol numbers are the family numbers of their
	// messages; a packet of no layer-3 protocol says none.
	return l3proto == 0 ? 0 : uint8_t(if_pfe_family(l3proto));
}

} // namespace kernel

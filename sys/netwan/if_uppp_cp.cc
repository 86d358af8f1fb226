// The PPP daemon's control packets out of the raw interface socket of
// protocol 4 (if_uppp_cp.h). The head comes from user space: its length
// is checked before it is read, and the data is cut to the frame limit.

#include "netwan/if_uppp_cp.h"

#include "net/if_var.h"
#include "net/raw_if.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_uppp_opts.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int HEAD_LEN = 8;

} // namespace

int
uppp_proto_output(mbuf *m)
{
	if (m == nullptr)
		return ENOBUFS;
	if (m_pkthdr(m).len < HEAD_LEN) {
		m_freem(m);
		return EMSGSIZE;
	}
	ifl *l = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	const sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	if (sp == nullptr || (sp->pp_mode & SPPP_MODE_CISCO)) {
		m_freem(m);
		return EINVAL;
	}
	uint8_t head[HEAD_LEN];
	m_copydata(m, 0, HEAD_LEN, head);
	uint16_t proto;
	memcpy(&proto, head, 2);
	uint8_t data[UPPP_CP_MAX];
	const uint32_t len = uint32_t(m_pkthdr(m).len - HEAD_LEN);
	const uint32_t take = len < sizeof(data) ? len : uint32_t(sizeof(data));
	m_copydata(m, HEAD_LEN, int(take), data);
	m_freem(m);
	(void)uppp_cp_send(l, proto, head[4], head[5], data, take);
	return 0;
}

int
uppp_rawif_output(mbuf *m, socket *)
{
	return uppp_proto_output(m);
}

void
uppp_proto_init()
{
	for (protosw &p : rawifsw)
		if (p.pr_protocol == RAWIF_PROTO_UPPP)
			p.pr_output = uppp_rawif_output;
	if_pfe_ppp_options = uppp_ifl_config_tlv;
}

uint32_t
uppp_get_mru(uint8_t encaps, uint32_t mtu, uint32_t fr_addr)
{
	switch (encaps) {
	case UPPP_ENC_ATM_VCMUX:
		return mtu == 4482 ? 4470 : mtu - 6;
	case UPPP_ENC_ATM_LLC:
	case UPPP_ENC_ML_ATM_LLC:
		return mtu == 4482 ? 4470 : mtu - 10;
	case UPPP_ENC_FR:
		// Address, control, a pad after a 3-byte address, NLPID.
		return mtu - (fr_addr == 2 ? 6 : fr_addr == 3 ? 7 : 8);
	case UPPP_ENC_PPPOE:
		return 0;
	default:
		return mtu - 4;
	}
}

} // namespace kernel

// The routing socket's builders of an object's messages, as the peers reach
// them (ifjournal/ifs_rtsock_report.h).

#include "ifjournal/ifs_rtsock_report.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_dfw_ifstate.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ksync.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_sysconf_msg.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
ksync_put(uint8_t op, uint32_t seq, uint8_t clear_gate, mbuf **list)
{
	return rts_ksyncmput(op, seq, &ksync_state, 0, clear_gate, list);
}

int
dfw_put(int op, int af, uint16_t index, uint32_t total, uint32_t offset, uint32_t len,
    const dfw_program_header *program, mbuf **list)
{
	return rts_dfwmput(op, 0, af, index, total, offset, len, program, 1, list);
}

int
decoded_copy(const void *record, uint32_t len, mbuf **list)
{
	if (record == nullptr || len == 0 || len > 0xffff)
		return EINVAL;
	mbuf *c = nullptr;
	void *to = rtsm_mbuf_alloc(&c, int(len), RTSM_PKTHDR);
	if (to == nullptr)
		return ENOBUFS;
	memcpy(to, record, len);
	rtsm_list_append(list, c);
	return 0;
}

constexpr rts_msg_builder_ops builders{rts_ifdmput, rts_iflmput, rts_iffmput, rts_ifamput,
    rts_rtbmput, rts_rtmput, rts_rnhmput, rts_ifddelmput, rts_ifldelmput, rts_iffdelmput,
    rts_ifadelmput, rts_rtbdelmput, rts_rtdelmput, rts_rnhdelmput, rts_sysconf_mput, ksync_put,
    decoded_copy, rts_cos_ifstate_message, dfw_put, rts_dfwdelmput, rts_mgrmput, rts_mgrdelmput,
    rts_nhc_mput};

} // namespace

void
rts_msg_builders_install()
{
	rts_msg_builders = &builders;
}

} // namespace kernel

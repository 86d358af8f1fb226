// The system-configuration message: its builder, its handler and the two
// tables through which the owners of the settings read and write their
// fields.

#include "netrtsock/rtsock_sysconf_msg.h"

#include "idl/sysconf_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/ip/ip_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_sysconf_ifstate.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t SYSCONF_CHG_PRIVATE_NH = 8;

// The redirect owner reads and writes its field in the whole record.
static_assert(offsetof(rts_sysconf_msg, rscm_redirect) == RTS_SYSCONF_REDIRECT_OFF);

} // namespace

void
route_on_private_nh_get(rts_sysconf_msg *msg)
{
	msg->rscm_private_nh = uint32_t(route_private_rnh);
}

void
route_on_private_nh_set(const rts_sysconf_msg *msg)
{
	if (msg->rscm_private_nh == uint32_t(route_private_rnh))
		return;
	route_private_rnh = int(msg->rscm_private_nh);
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(SYSCONF_CHG_PRIVATE_NH);
}

namespace {

// The engines' items go through the peers' hooks: without the peers they
// read as zero (the record starts zeroed) and a change goes nowhere.
template <class F>
void
peers(F f)
{
	if (peer_sysconf_hooks != nullptr)
		f(*peer_sysconf_hooks);
}

} // namespace

using ops = const peer_sysconf_ops &;

const sysconf_rts_get_t sysconf_rts_get_vector[RTS_SYSCONF_NSLOTS] = {
	[](rts_sysconf_msg *m) { in_sysconf_redirect_control_get(m); },
	[](rts_sysconf_msg *m) { peers([m](ops p) { p.discard_sample_get(&m->rscm_discard); }); },
	[](rts_sysconf_msg *m) { peers([m](ops p) { p.transit_knob_get(&m->rscm_transit); }); },
	route_on_private_nh_get,
	[](rts_sysconf_msg *m) { peers([m](ops p) { p.ttp_map_get(m->rscm_ttp_map.ttpm_map); }); },
	[](rts_sysconf_msg *m) { peers([m](ops p) { m->rscm_outputmask = p.ttp_outputmask_get(); }); },
};

const sysconf_rts_set_t sysconf_rts_set_vector[RTS_SYSCONF_NSLOTS] = {
	[](const rts_sysconf_msg *m) { in_sysconf_redirect_control_set(m); },
	[](const rts_sysconf_msg *m) { peers([m](ops p) { p.discard_sample_set(&m->rscm_discard); }); },
	[](const rts_sysconf_msg *m) { peers([m](ops p) { p.transit_knob_set(&m->rscm_transit); }); },
	route_on_private_nh_set,
	[](const rts_sysconf_msg *m) { peers([m](ops p) { p.ttp_map_set(m->rscm_ttp_map.ttpm_map); }); },
	[](const rts_sysconf_msg *m) { peers([m](ops p) { p.ttp_outputmask_set(m->rscm_outputmask); }); },
};

int
rts_sysconf_mput(uint8_t op, uint32_t seq, mbuf **list)
{
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<rts_sysconf_msg>(&c);
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->rscm_hdr, RTS_SYSCONF_VERSION, RTS_SYSCONF_TYPE, op, seq,
	    sizeof(rts_sysconf_msg));
	for (sysconf_rts_get_t get : sysconf_rts_get_vector)
		if (get != nullptr)
			get(msg);
	msg->rscm_hdr.rtm_msglen = RTS_SYSCONF_MSGLEN;
	rtsm_list_append(list, c);
	return 0;
}

int
rts_sysconfmproc(void *message, mbuf **, rtcb *cb)
{
	auto *msg = static_cast<const rts_sysconf_msg *>(message);
	int op = msg->rscm_hdr.rtm_op;
	rts_request_scope scope(cb, RTS_SYSCONF_TYPE, op, false);
	if (op != RTM_ADD && op != RTM_CHANGE)
		return EOPNOTSUPP;
	// Each setter raises its own flag: the record may move to the tail
	// once per changed setting.
	for (sysconf_rts_set_t set : sysconf_rts_set_vector)
		if (set != nullptr)
			set(msg);
	return 0;
}

} // namespace kernel

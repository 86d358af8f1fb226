// The CoS capability question to the engines (IPC 15/1) and the handler of
// every CoS message an engine sends (IPC type 15): the capability answers,
// whose smallest goes back to the routing socket once every engine asked
// has answered, and the error replies to configuration messages.

#include "net/cos/cos_engines.h"
#include "netpfe/pfe_cos_msg.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_listener.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/if_pfe_rx_families.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// One question at a time; a new one takes the place of an unanswered one.
struct capability_query {
	uint32_t token;
	uint64_t owed;		// listener bits of the engines still to answer
	uint32_t minimum;
	bool open;
};
capability_query cos_caps;

int
cos_msg_get_capabilities(uint32_t token)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 255,
	        0, &mask, nullptr))
		return error;
	void *p = peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 4, 255,
	    &mask);
	if (p == nullptr)
		return ENOMEM;
	__builtin_memset(p, 0, 4);
	cos_caps = {token, mask, 0xffff, true};
	return peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p);
}

const cos_engine_ops pfe_cos_engine_ops = {cos_msg_get_capabilities};

void
capability_reply(const pfe_peer *peer, const uint8_t *payload, uint32_t len)
{
	if (len < 4 || !cos_caps.open)
		return;
	uint32_t value = be32_get(payload);
	if (value < cos_caps.minimum)
		cos_caps.minimum = value;
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	uint64_t bit = slot < 64 ? 1ull << slot : 0;
	if (!(cos_caps.owed & bit))
		return;
	cos_caps.owed &= ~bit;
	if (cos_caps.owed == 0) {
		cos_caps.open = false;
		if (cos_capabilities_answer != nullptr)
			cos_capabilities_answer(cos_caps.token, cos_caps.minimum);
	}
}

} // namespace

int
rt_pfe_cos_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len)
{
	if (h->type != IPC_MSG_TYPE_COS)
		return EOPNOTSUPP;
	if (h->error != 0) {
		kern_log(LOG_ALERT, "RT_COS: COS IPC op %u (%s) failed, err %u (%s)\n",
		    unsigned(h->subtype), cos_ipc_get_subtype_string(h->subtype), unsigned(h->error),
		    pfe_ipc_get_error_string(h->error));
		return 0;
	}
	switch (h->subtype) {
	case COS_IPC_GET_CAPABILITIES:
		capability_reply(peer, payload, len);
		return 0;
	case COS_IPC_FQSTATS:
	case 27:
	case 29:
		// The statistics and read-back questions are not asked here.
		if_pfe_family_stats.dropped[IPC_MSG_TYPE_COS]++;
		kern_log(LOG_INFO, "%s: subtype %u dropped: no %s service\n", "rt_pfe_cos_msg_handler",
		    unsigned(h->subtype), "class-of-service");
		return 0;
	default:
		kern_log(LOG_INFO, "rt_pfe_cos_msg_handler: Unexpected message %d\n", int(h->subtype));
		return 0;
	}
}

void
pfe_cos_query_install(void *)
{
	cos_engines = &pfe_cos_engine_ops;
}
SYSINIT(pfe_cos_query_install, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_cos_query_install, nullptr);

} // namespace kernel

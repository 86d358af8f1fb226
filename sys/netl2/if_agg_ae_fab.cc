// Fabric bundles' remote-chassis information (if_agg_ae_fab.h).

#include "netl2/if_agg_ae_fab.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netl2/if_agg_ae_dev.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The fabric device type, and the device flag that sends the information
// again.
enum : uint32_t { FAB_TYPE = 104, FAB_RESEND_FLAG = 0x4000 };

struct fab_subs {
	rts_ifstate_substruct head;
	rts_ifstate *record;
	uint16_t devindex;
	uint8_t info[AE_FAB_INFO_LEN];
};
static_assert(sizeof(fab_subs) <= 64);

// One queued change to one engine.
int
remote_chas_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	const auto *s = reinterpret_cast<const fab_subs *>(node);
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_FAB_REMOTE_CHAS, IF_MSG_FAB_REMOTE_CHAS_LEN, 0, 1,
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, s->devindex);
	memcpy(p + 4, s->info, AE_FAB_INFO_LEN);
	if (int e = peer_send(peer, p))
		return e;
	return peer_flush(peer);
}

int
requeue(ifd *d, const uint8_t *info)
{
	int error = if_msg_fab_remote_chas_chg_request(d, info);
	if (error != 0)
		kern_log(LOG_ERR, "%s: Error in Remote chassis change request %d\n", d->ifd_name, error);
	return error;
}

// Whether the record still holds a queued copy of this information that
// some engine has not taken yet: the resend on every engine update then
// adds none, so the queue holds at most one copy while the flag stays.
bool
queued_already(rts_ifstate *rec, const uint8_t *info)
{
	rts_ifstate_substruct_list *l = rts_ifstate_substructs(rec);
	for (rts_ifstate_substruct *n = l != nullptr ? l->first() : nullptr; n != nullptr;
	     n = rts_ifstate_substruct_list::next(n)) {
		if (n->subtype != AE_SUBS_FAB_REMOTE)
			continue;
		const auto *s = reinterpret_cast<const fab_subs *>(n);
		if (memcmp(s->info, info, AE_FAB_INFO_LEN) == 0)
			return true;
	}
	return false;
}

} // namespace

int
if_msg_fab_remote_chas_chg_request(ifd *bundle, const uint8_t *info)
{
	rts_ifstate *rec = if_pfe_subs_record(bundle);
	if (rec == nullptr)
		return 0;
	auto *s = if_pfe_subs_alloc<fab_subs>(AE_SUBS_FAB_REMOTE);
	if (s == nullptr)
		return ENOMEM;
	s->record = rec;
	s->devindex = uint16_t(bundle->ifd_index);
	memcpy(s->info, info, AE_FAB_INFO_LEN);
	rts_ifstate_substruct_request(rec, &s->head, IFS_OP_ADD);
	return 0;
}

int
ae_fab_tlv(ifd *bundle, const uint8_t *v, uint32_t len)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || len < AE_FAB_INFO_LEN)
		return EINVAL;
	if (memcmp(a->ad_fabric, v, AE_FAB_INFO_LEN) == 0)
		return 0;
	// Kept only once queued: a failed queue leaves the old bytes, so the
	// same information sent again is not taken for one already passed on.
	if (int e = requeue(bundle, v))
		return e;
	memcpy(a->ad_fabric, v, AE_FAB_INFO_LEN);
	ifd_change(bundle, 0x10);
	return 0;
}

int
if_pfe_ae_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	kassert(d != nullptr && peer != nullptr);
	ae_device *a = ae_device_of(d);
	if (a == nullptr)
		return EINVAL;
	if (d->ifd_type == FAB_TYPE && (d->ifd_ifflags & FAB_RESEND_FLAG)) {
		rts_ifstate *rec = if_pfe_subs_record(d);
		if (rec != nullptr && !queued_already(rec, a->ad_fabric))
			if (int e = requeue(d, a->ad_fabric))
				return e;
	}
	if (d->ifd_ifstate == nullptr)
		return 0;
	return peer_ifs_substruct_update(peer, d->ifd_ifstate, AE_SUBS_FAB_REMOTE,
	    remote_chas_update);
}

} // namespace kernel

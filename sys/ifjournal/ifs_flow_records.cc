// The flow families' ifstate records, and the collector's way from an
// interface name to its device.

#include "ifjournal/ifs_flow_records.h"

#include "ifjournal/ifs_cp_records.h"
#include "ifjournal/ifs_flow_stats.h"
#include "net/if_var.h"
#include "sys/systm.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "sys/malloc.h"

namespace kernel {

const rts_flow_stats_ops *rts_flow_stats;
const pfe_flow_stats_ops *pfe_flow_stats;

void
flow_ifstate_attach(int type, rts_ifstate **slot, uint32_t kind)
{
	auto *rec = rts_ifstate_alloc<rts_flow_ifstate>();
	rec->cfg_kind = kind;
	rts_ifstate_new(&rec->ifs, type, slot, nullptr, 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
flow_ifstate_change(rts_ifstate *record)
{
	if (rts_ifstate_changed(record))
		rts_ifstate_stamp_sender(record);
}

void
flow_ifstate_detach(rts_ifstate *record, void *snapshot)
{
	if (record == nullptr) {
		free(snapshot, M_IFSTATE);
		return;
	}
	flow_record_of(record)->del_snapshot = snapshot;
	rts_ifstate_stamp_sender(record);
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
flow_ifstate_free(rts_ifstate *record)
{
	if (void *s = flow_record_of(record)->del_snapshot)
		free(s, M_IFSTATE);
	free(record, M_IFSTATE);
}

ifd *
cp_iif_device(const char *name, char *dev)
{
	const char *dot = strchr(name, '.');
	const size_t n = dot != nullptr ? size_t(dot - name) : strnlen(name, CP_NAME_LEN - 1);
	char own[CP_NAME_LEN];
	if (dev == nullptr)
		dev = own;
	const size_t kept = n < CP_NAME_LEN ? n : CP_NAME_LEN - 1;
	memcpy(dev, name, kept);
	dev[kept] = '\0';
	return kept != 0 ? ifd_find(dev, int(kept)) : nullptr;
}

} // namespace kernel

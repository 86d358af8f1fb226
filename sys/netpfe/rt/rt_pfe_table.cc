// The forwarding engines' update routines of the table-level ifstate
// records (route tables, name-table classes, route class-of-service
// entries), and the module that installs the write veto at start-up.

#include "ifjournal/ifs_rtsock_report.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_flow_aggr.h"
#include "netpfe/families/pfe_monitor.h"
#include "netpfe/families/pfe_sample.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/if/if_pfe_tap.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "net/route/rt_pfeproto.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/ifs_rt_records.h"
#include "netpfe/if/if_lsi_capable.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Names the peer in log lines only; -1 stands for a peer that has no ifstate client.
int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

// Recovers the object a record belongs to. The record's pointer is taken to address a field inside
// the owner, so the field's offset is subtracted: with the field at offset 16, a pointer of 0x1010
// gives an owner at 0x1000. T and the offset must belong to the same structure. The null test
// comes first because subtracting from null would yield a bogus pointer that callers would take
// for a live owner.
template <class T>
T *
owner_object(rts_ifstate *record, size_t field_offset)
{
	if (record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<T *>(reinterpret_cast<char *>(record->rts_ifs_ptr) - field_offset);
}

} // namespace

// Returns 1 when the record is dealt with, which includes having nothing to send, and 0 when the
// message to the engine failed. An operation other than add, change or delete sends nothing and
// still returns 1.
int
rtb_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	rtb *t = rts_rtb_of(record);
	int error = 0;
	if (op == IFS_OP_DEL) {
		// A deletion works from the identity kept in the record, never from the table, which may
		// be null by now. Without that identity, or for a family the engines don't carry, the
		// record counts as done.
		if (rec->del == nullptr || !rt_pfe_af_interesting(rec->del->af))
			return 1;
		error = rt_msg_table_delete(peer, rt_pfe_af_to_proto(rec->del->af), rec->del->index);
	} else {
		if (t == nullptr || !rt_pfe_af_interesting(t->rtb_af))
			return 1;
		uint8_t proto = rt_pfe_af_to_proto(t->rtb_af);
		if (op == IFS_OP_ADD)
			error = rt_msg_table_add(peer, proto, t);
		else if (op == IFS_OP_CHG)
			error = rt_msg_table_change(peer, proto, t);
	}
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error=%d",
	    "rtb_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

// Returns 1 on every path, so a class record never reports failure to its caller, whatever the
// send returned.
int
rt_class_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	auto *rec = reinterpret_cast<rt_class_ifstate *>(record);
	auto *entry = owner_object<rt_class_entry>(record, offsetof(rt_class_entry, nt_ifstate));
	// Once the entry is gone, the record's own copy still says which name table it was in. Tables
	// other than 1 and 2 are passed over without a message or a log line.
	uint8_t table = entry != nullptr ? entry->nt_table : rec->del_table;
	if (table != 1 && table != 2)
		return 1;
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d",
	    "rt_class_pfe_update", op);
	// A failed send is not retried: the engine learns the class again
	// at its next resynchronisation.
	if (op == IFS_OP_ADD && entry != nullptr) {
		// One byte longer than the stored name and zeroed, so a name that fills all
		// RT_CLASS_NAMELEN bytes still ends in a NUL.
		char name[RT_CLASS_NAMELEN + 1] = {};
		memcpy(name, entry->nt_name, RT_CLASS_NAMELEN);
		(void)rt_msg_class_add(peer, table, name, entry->nt_index);
	} else if (op == IFS_OP_DEL) {
		(void)rt_msg_class_delete(peer, table, rec->del_index);
	} else if (op != IFS_OP_ADD) {
		// Changes end up here too, since only add and delete are handled. An add whose entry has
		// gone is skipped silently.
		kern_log(LOG_ERR, "rt_class_pfe_update(): invalid operation (%d)\n", op);
	}
	return 1;
}

int
rtcos_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	auto *entry = owner_object<rt_cos_data>(record, offsetof(rt_cos_data, ifstate));
	// Only a delete can do without the entry, because it sends the index saved in the record. A
	// change sends nothing, leaves error at 0 and is reported as done.
	if (op != IFS_OP_DEL && entry == nullptr)
		return 1;
	int error = 0;
	if (op == IFS_OP_ADD)
		error = rt_msg_cos_add(peer, entry);
	else if (op == IFS_OP_DEL)
		error = rt_msg_cos_delete(peer, reinterpret_cast<rt_cos_ifstate *>(record)->del_index);
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error=%d",
	    "rtcos_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

int
rtcos_re_update(pfe_peer *peer, int, void *object, void *)
{
	// The backup routing engine keeps no route class of service: its
	// acknowledgement moves on at once.
	if (peer_is_slave(peer))
		rts_advance_slave_state(peer, static_cast<rts_ifstate *>(object));
	return 1;
}

// ----- start-up

void
rt_pfe_init()
{
	rt_pfe_prefix_init();
	rt_pfe_prefix_stats_init();
	rt_pfe_nh_init();
	rt_pfe_veto_init();
	pfe_sample_init();
	pfe_monitor_init();
	pfe_aggr_init();
	pfe_gencfg_init();
	// The veto goes in after rt_pfe_veto_init has worked out the route limit. With the limit still
	// 0, a veto already in place could refuse route adds with ENOMEM as soon as one route record
	// existed.
	rts_veto = rt_pfe_veto;
	rt_pfe_reports_install();
}

void
rt_pfe_reports_install()
{
	// The global hooks keep the addresses of these tables, so they must be static to outlive the
	// call. The initialisers are positional: their order has to follow the fields of each
	// structure.
	static const pfe_report_hooks core_ops = {rt_pfe_set_rnh_interesting,
	    rt_pfe_nh_ifstate_pre_op, rt_pfe_iff_detaching, rt_pfe_ifl_detaching,
	    rt_pfe_get_nh_flags, lsi_capable_iff};
	pfe_reports = &core_ops;
	static const peer_route_ops route_ops = {rt_pfe_prefix_proc_compute,
	    rt_pfe_nh_agg_get_dependents, rt_pfe_nh_get_stats};
	peer_route_hooks = &route_ops;
	static const peer_sysconf_ops sysconf_ops = {if_pfe_tap_discard_sample_get,
	    if_pfe_tap_discard_sample_set, rt_pfe_transit_knob_get, rt_pfe_transit_knob_set,
	    if_pfe_ttp_map_get, if_pfe_ttp_map_set, if_pfe_ttp_outputmask_get,
	    if_pfe_ttp_outputmask_set};
	peer_sysconf_hooks = &sysconf_ops;
}

int
rt_pfe_attach()
{
	rt_pfe_init();
	return 0;
}

// On load, arg is the function given in the module data, cast back to the type it had there; its
// result is dropped and the load reports success.
int
rt_pfe_modevent(module *, int event, void *arg)
{
	switch (event) {
	case MOD_LOAD:
		(void)reinterpret_cast<int (*)()>(arg)();
		return 0;
	case MOD_UNLOAD:
		// Nothing here takes back the veto, the hook tables or the registered handlers, so an
		// unload is refused and they stay valid.
		printf("rt_pfe module unload - not possible for this module type\n");
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

namespace {
// The third member reaches rt_pfe_modevent as arg, so it must remain a function taking nothing and
// returning int.
moduledata_t rt_pfe_mod = {"rt_pfe", rt_pfe_modevent, reinterpret_cast<void *>(rt_pfe_attach)};
} // namespace
DECLARE_MODULE(rt_pfe, rt_pfe_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);

} // namespace kernel

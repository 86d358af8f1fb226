// Next-hop records: allocation with index assignment, attach, change,
// detach and delete with their reports, references, adders, walks, tags
// and resource usage.

#include "vlx/vlx_ratelimit.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/net_request.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

MALLOC_DEFINE(M_RTNEXTHOP, "rtnexthop", "next hops");

int rnh_frozen;
uint32_t rnh_rusage[RNH_NTYPES];
int route_private_rnh;

namespace {

void
route_on_private_nh()
{
	route_private_rnh = 1;
}

} // namespace

void
rnh_board_install(void *)
{
	prodinfo_route_private_nh = route_on_private_nh;
}
// Before product identification.
SYSINIT(rnh_board, SI_SUB_CONFIGURE, SI_ORDER_FIRST, rnh_board_install, nullptr);
const rnh_report_hooks *rnh_reports;
const rnh_derived_hooks *rnh_derived;
const pfe_report_hooks *pfe_reports;
itable32 *rnhnoreftable;

// A change is published with the system configuration (its flag 8), as
// one through the routing socket is.
int
sysctl_route_private_rnh(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = route_private_rnh;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr || v == route_private_rnh)
		return error;
	route_private_rnh = v;
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(8);
	return 0;
}

SYSCTL_PROC(_net, OID_AUTO, route_private_rnh, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_route_private_rnh, "I", "Enable routing on private rnh");

static vlx_ratelimit_throttle_state rnh_index_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

static bool
rnh_backup()
{
	return vlx_cap_p->is_state_replica;
}

int
ifoutput_discard(rnh *, mbuf *m, int)
{
	if (m != nullptr)
		m_freem(m);
	return 0;
}

int
discard_output(rnh *nh, mbuf *m, int flags)
{
	return ifoutput_discard(nh, m, flags);
}

int
rnh_index_alloc(rnh *nh, uint32_t index, int nhclass)
{
	if (index != 0) {
		if (nhid_lookup_idx(index) != nullptr)
			return EEXIST;
		int error = nhid_insert_idx(nh, index);
		if (error != 0)
			// A master's index that cannot be taken is a replication
			// error the request reports, not a reason to stop.
			return error == EINVAL ? EINVAL : ENOMEM;
		nh->rnh_index = index;
		return 0;
	}
	if (rnh_backup() && nhclass != NHID_PRIVATE) {
		// The master assigns public indexes; a backup that would pick
		// one itself refuses the request instead of stopping.
		kern_log(LOG_ERR, "%s: nhindex 0 for public nexthop unexpected\n",
		    "rnh_index_alloc");
		return EINVAL;
	}
	uint32_t i;
	int error = nhid_alloc_idx(nh, &i, uint8_t(nhclass));
	if (error != 0) {
		if (vlx_ratelimit_throttle_allows(&rnh_index_throttle))
			kern_log(LOG_WARNING, "Nexthop index allocation failed: %s index space exhausted\n",
			    nhid_range_to_string(uint8_t(nhclass)));
		return ENOMEM;
	}
	nh->rnh_index = i;
	return 0;
}

rnh *
rnh_alloc2(size_t size, uint32_t index, int priv)
{
	if (rnh_frozen)
		return nullptr;
	if (size < sizeof(rnh))
		size = sizeof(rnh);
	auto *nh = static_cast<rnh *>(malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (nh == nullptr)
		return nullptr;
	if (priv)
		nh->rnh_kflags |= RNHKF_PRIVATE;
	if (rnh_index_alloc(nh, index, priv ? NHID_PRIVATE : NHID_REGULAR) != 0) {
		free(nh, M_RTNEXTHOP);
		return nullptr;
	}
	return nh;
}

rnh *
rnh_alloc(size_t size)
{
	return rnh_alloc2(size, 0, 0);
}

rnh *
rnh_alloc2_with_tag(size_t size, uint32_t index, int priv)
{
	if (size < sizeof(rnh) + RNH_TAG_BYTES)
		return nullptr;
	rnh *nh = rnh_alloc2(size, index, priv);
	if (nh != nullptr)
		nh->rnh_kflags |= RNHKF_IS_TAG;
	return nh;
}

rnh *
rnh_lookup(uint32_t index)
{
	return index == 0 ? nullptr : nhid_lookup_idx(index);
}

void
rnh_rusage_update(int op, rnh *nh)
{
	if (!rnh_rusage_enable)
		return;
	if (nh->rnh_type >= RNH_NTYPES || nh->rnh_rtype >= RNH_NTYPES) {
		kern_log(LOG_ERR, "%s: rnh type %d/%d unexpected\n", "rnh_rusage_update",
		    nh->rnh_type, nh->rnh_rtype);
		return;
	}
	switch (op) {
	case 1:
		rnh_rusage[nh->rnh_type]++;
		rnh_rusage_avg(nh->rnh_type);
		break;
	case 2:
		if (nh->rnh_rtype != nh->rnh_type) {
			if (rnh_rusage[nh->rnh_rtype])
				rnh_rusage[nh->rnh_rtype]--;
			rnh_rusage[nh->rnh_type]++;
		}
		break;
	case 3:
		if (rnh_rusage[nh->rnh_rtype])
			rnh_rusage[nh->rnh_rtype]--;
		break;
	default:
		kern_log(LOG_ERR, "%s: op %d invalid\n", "rnh_rusage_update", op);
	}
}

static void
rnh_report(int op, rnh *nh)
{
	if (rnh_reports != nullptr && rnh_reports->rnhreport != nullptr)
		rnh_reports->rnhreport(op, nh);
}

void
rnh_attach(rnh *nh)
{
	nh->rnh_af = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_af : 0;
	if (pfe_reports != nullptr)
		pfe_reports->set_rnh_interesting(nh, 0);
	rnh_report(1, nh);
	if (nh->rnh_type == RNH_HOLD)
		nh->rnh_kflags |= RNHKF_HOLD;
	rnh_rusage_update(1, nh);
	nh->rnh_rtype = nh->rnh_type;
	if (pfe_reports != nullptr)
		(void)pfe_reports->nh_ifstate_pre_op(1, nh);
	if (rnh_reports != nullptr && rnh_reports->ifstate_attach != nullptr)
		rnh_reports->ifstate_attach(nh);
}

void
rnh_change(rnh *nh)
{
	rnh_report(2, nh);
	rnh_rusage_update(2, nh);
	nh->rnh_rtype = nh->rnh_type;
	if (pfe_reports != nullptr)
		(void)pfe_reports->nh_ifstate_pre_op(2, nh);
	if (rnh_reports != nullptr && rnh_reports->ifstate_change != nullptr)
		rnh_reports->ifstate_change(nh);
}

void
rnh_delete(rnh *nh)
{
	if (pfe_reports != nullptr)
		(void)pfe_reports->nh_ifstate_pre_op(3, nh);
	if (nh->rnh_ifstate != nullptr) {
		rnh_report(3, nh);
		rnh_rusage_update(3, nh);
		// The index is removed when the queued record is freed.
		(void)nhid_invalidate_idx(nh->rnh_index);
		if (rnh_reports != nullptr && rnh_reports->ifstate_detach != nullptr)
			rnh_reports->ifstate_detach(nh);
	} else if (nh->rnh_index != 0 && nhid_lookup_idx(nh->rnh_index) == nh) {
		nhid_remove_idx(nh->rnh_index);
	}
	if (nh->rnh_kflags & RNHKF_TABLE_REF && nh->rnh_iff != nullptr) {
		nh->rnh_kflags &= ~RNHKF_TABLE_REF;
		rtb *t = rt_table_find(nh->rnh_iff->iff_af, nh->rnh_table);
		if (t != nullptr && t->rtb_refs > 0) {
			t->rtb_refs--;
			if (t->rtb_refs == 0 && (t->rtb_flags & RTBF_DELETED) &&
			    !(t->rtb_flags & RTBF_DONT_FREE))
				(void)rt_table_unref(t);
		}
	}
	if (rnhnoreftable != nullptr && nh->rnh_index != 0 &&
	    itable32_lookup(rnhnoreftable, nh->rnh_index) == nh)
		itable32_remove(rnhnoreftable, nh->rnh_index);
}

void
rnh_free(rnh *nh)
{
	rnh_delete(nh);
	// With an ifstate record still queued the record's free releases the
	// memory; without one it goes now.
	if (nh->rnh_ifstate == nullptr)
		free(nh, M_RTNEXTHOP);
}

static void
rnh_release(rnh *nh)
{
	if (nh->rnh_freefn != nullptr)
		nh->rnh_freefn(nh);
	else if (!(nh->rnh_flags & RNHF_CORE_FREES) && nh->rnh_iff != nullptr &&
	    nh->rnh_iff->iff_proc != nullptr && nh->rnh_iff->iff_proc->nh_free != nullptr)
		nh->rnh_iff->iff_proc->nh_free(nh);
	else
		rnh_free(nh);
}

void
rnh_firstref(rnh *nh)
{
	if (rnh_backup() && !(nh->rnh_kflags & RNHKF_PRIVATE) && rnhnoreftable != nullptr &&
	    itable32_lookup(rnhnoreftable, nh->rnh_index) == nh)
		itable32_remove(rnhnoreftable, nh->rnh_index);
}

void
rnh_noref(rnh *nh)
{
	if (rnh_backup() && !(nh->rnh_kflags & (RNHKF_PRIVATE | RNHKF_DERIVED))) {
		if (!(nh->rnh_kflags & RNHKF_MASTER_DELETED)) {
			if (rnhnoreftable != nullptr)
				(void)itable32_insert(rnhnoreftable, nh, nh->rnh_index);
			return;
		}
		if (rnhnoreftable != nullptr)
			itable32_remove(rnhnoreftable, nh->rnh_index);
	}
	rnh_release(nh);
}

void
rnh_noref_cleanup()
{
	if (rnhnoreftable == nullptr)
		return;
	// This engine is master now: what was parked for the master's delete
	// goes unless something took a reference meanwhile.
	uint32_t idx;
	const uint32_t *after = nullptr;
	while (void *v = itable32_getnext(rnhnoreftable, after, &idx, ITABLE_WALK_ALL)) {
		auto *nh = static_cast<rnh *>(v);
		after = &idx;
		itable32_remove(rnhnoreftable, idx);
		if ((nh->rnh_kflags & RNHKF_PRIVATE) || !(nh->rnh_flags & RNHF_REFCOUNTED))
			panic("%s: private/nonrefcounted nexthop unexpected\n", "rnh_noref_cleanup");
		if (nh->rnh_refcnt == 0)
			rnh_noref(nh);
	}
}

void
rnh_ref(rnh *nh)
{
	if (nh == nullptr)
		return;
	if (nh->rnh_refcnt++ == 0 && nh->rnh_flags & RNHF_REFCOUNTED)
		rnh_firstref(nh);
}

void
rnh_unref(rnh *nh)
{
	if (nh == nullptr || nh->rnh_refcnt == 0)
		return;
	if (--nh->rnh_refcnt == 0 && nh->rnh_flags & RNHF_REFCOUNTED)
		rnh_noref(nh);
}

void
rnh_detach(rnh *nh)
{
	bool parked = rnhnoreftable != nullptr && itable32_lookup(rnhnoreftable,
	    nh->rnh_index) == nh;
	if (nh->rnh_refcnt == 0 && !parked) {
		if (rnh_backup() && !(nh->rnh_kflags & (RNHKF_PRIVATE | RNHKF_MASTER_DELETED)) &&
		    nh->rnh_kflags & RNHKF_DECOUPLED) {
			(void)itable32_insert(rnhnoreftable, nh, nh->rnh_index);
			return;
		}
		rnh_release(nh);
		return;
	}
	// Still referenced: a discard in place until the last holder goes.
	nh->rnh_type = RNH_DISCARD;
	nh->rnh_link = nullptr;
	nh->rnh_addr = nullptr;
	nh->rnh_iff = nullptr;
	nh->rnh_ifa = nullptr;
	nh->rnh_output = ifoutput_discard;
	nh->rnh_flags = RNHF_DISCARD | RNHF_CORE_FREES | RNHF_REFCOUNTED;
	nh->rnh_kflags |= RNHKF_DETACHED;
	rnh_rusage_update(2, nh);
	nh->rnh_rtype = RNH_DISCARD;
	rnh_report(2, nh);
	if (rnh_reports != nullptr && rnh_reports->ifstate_change != nullptr)
		rnh_reports->ifstate_change(nh);
}

bool decoupled_rtnh_supported(int type) { return type == 2 || type == 3 || type == 4; }

bool
rnh_mod_request_supported(int op, int type, int subtype, rnh *nh, int flag)
{
	(void)nh;
	if (op != 1 && op != 2 && op != 3)
		return true;
	switch (type) {
	case RNH_INDIRECT: case RNH_SAMPLE: case RNH_SERVICE: case RNH_COMPOSITE:
		return true;
	case RNH_FLOOD:
		return subtype <= 3;
	case RNH_MULTIRT:
		return rnh_backup() && flag == 0;
	default:
		return false;
	}
}

bool is_nh_adder(const rnh *nh, uint32_t n) { return (nh->rnh_adders[n >> 5] >> (n & 31)) & 1; }
void set_nh_adder(rnh *nh, uint32_t n) { nh->rnh_adders[n >> 5] |= 1u << (n & 31); }
void clear_nh_adder(rnh *nh, uint32_t n) { nh->rnh_adders[n >> 5] &= ~(1u << (n & 31)); }

int
count_nh_adders(const rnh *nh)
{
	return __builtin_popcount(nh->rnh_adders[0]) + __builtin_popcount(nh->rnh_adders[1]);
}

int
get_nh_adders(uint32_t set[2], const rnh_req *req)
{
	uint16_t vlen = 0;
	const uint8_t *v = req == nullptr ? nullptr
	    : rnh_opt_find(req->options, req->optlen, RNH_TLV_ADDERS, &vlen);
	if (v == nullptr || vlen != 2 * sizeof(uint32_t))
		return 0;
	memcpy(set, v, 2 * sizeof(uint32_t));
	return 1;
}

void
update_nh_adders(rnh *nh, const uint32_t set[2])
{
	// Only a backup takes adder sets from the master.
	if (!rnh_backup())
		panic("update_nh_adders: adder set on the master\n");
	static constexpr uint32_t adder_bits[2] = {~1u, (1u << 23) - 1};	// 1 to 54
	uint32_t gained[2], lost[2];
	int added = 0, removed = 0;
	for (int w = 0; w < 2; w++) {
		gained[w] = set[w] & ~nh->rnh_adders[w] & adder_bits[w];
		lost[w] = nh->rnh_adders[w] & ~set[w] & adder_bits[w];
		added += __builtin_popcount(gained[w]);
		removed += __builtin_popcount(lost[w]);
	}
	if (removed - added > int(nh->rnh_refcnt))
		panic("update_nh_adders: nh refcnt inconsistent\n");
	for (int w = 0; w < 2; w++)
		nh->rnh_adders[w] = (nh->rnh_adders[w] | gained[w]) & ~lost[w];
	rnh_change(nh);
	if (added == 0 && removed == 0) {
		// An empty set leaves an unheld next hop to the no-reference
		// handling.
		if (count_nh_adders(nh) == 0 && nh->rnh_refcnt == 0 &&
		    (nh->rnh_flags & RNHF_REFCOUNTED))
			rnh_noref(nh);
		return;
	}
	for (; added > removed; added--)
		rnh_ref(nh);
	for (; removed > added; removed--)
		rnh_unref(nh);
}

// On the backup a public next hop's adders are the master's: the set the
// request carries, when it carries one.
static bool
rnh_dc_masters_adder_set(const rnh *nh, const rnh_req *req, uint32_t set[2])
{
	return rnh_backup() && !rnh_is_private(nh) && get_nh_adders(set, req);
}

// The master's set replaces the adders. False when that released the next
// hop: nothing of it is left to change.
static bool
rnh_dc_replace_adders(rnh *nh, const uint32_t set[2])
{
	uint32_t index = nh->rnh_index;
	bool indexed = rnh_lookup(index) == nh;
	// Marked first: the new set may release the next hop.
	nh->rnh_kflags |= RNHKF_DECOUPLED;
	update_nh_adders(nh, set);
	return !indexed || rnh_lookup(index) == nh;
}

// The family and logical-interface options of a request, read but not yet
// applied.
struct rnh_af_options {
	rnh_af_info info;
	bool fixes_af;	// a family option is present
};

static int
rnh_af_options_read(const uint8_t *opts, uint16_t optlen, uint16_t af_tlv, uint16_t ifl_tlv,
    rnh_af_options *o)
{
	*o = {};
	uint16_t vlen;
	if (const uint8_t *v = rnh_opt_find(opts, optlen, af_tlv, &vlen)) {
		if (vlen != 1)
			return EINVAL;
		o->info.af = v[0];
		o->fixes_af = true;
	}
	if (const uint8_t *v = rnh_opt_find(opts, optlen, ifl_tlv, &vlen)) {
		if (vlen != 4)
			return EINVAL;
		memcpy(&o->info.iflidx, v, 4);
	}
	return 0;
}

static int
rnh_dc_af_options_read(const rnh_req *req, rnh_af_options *o)
{
	return rnh_af_options_read(req != nullptr ? req->options : nullptr,
	    req != nullptr ? req->optlen : 0, RNH_TLV_AF, RNH_TLV_IFL, o);
}

int
rnh_af_options_check(const rnh_req *req)
{
	rnh_af_options o;
	return rnh_dc_af_options_read(req, &o);
}

int
fixup_nh_af_iflidx_check(const uint8_t *opts, uint16_t optlen, uint16_t af_tlv,
    uint16_t ifl_tlv)
{
	rnh_af_options o;
	return rnh_af_options_read(opts, optlen, af_tlv, ifl_tlv, &o);
}

static int
rnh_apply_af_info(rnh *nh, void *ctx)
{
	return rnh_set_af_flags_and_pfe(nh, static_cast<const rnh_af_info *>(ctx));
}

int
rnh_get_af(rnh *nh, void *ctx)
{
	if (nh->rnh_type == RNH_UNICAST && nh->rnh_iff != nullptr)
		static_cast<rnh_af_info *>(ctx)->af = nh->rnh_iff->iff_af;
	return 0;
}

int
rnh_traverse_set_af(rnh *nh, const rnh_af_info *info)
{
	return rnh_traverse(nh, const_cast<rnh_af_info *>(info), rnh_apply_af_info) != 0 ? EINVAL
	    : 0;
}

// A family option fixes the next hop's family; the next hop and every
// member below it take what the options and pfe say.
static int
rnh_af_options_apply(rnh *nh, rnh_af_options o, uint8_t pfe)
{
	if (o.fixes_af)
		nh->rnh_kflags |= RNHKF_AF_FIXED;
	o.info.pfe = pfe;
	if (o.info.af == 0 && o.info.iflidx == 0 && pfe == 0)
		return 0;
	return rnh_traverse_set_af(nh, &o.info);
}

static bool
rnh_dc_takes_af_options(const rnh *nh)
{
	return nh->rnh_kflags & (RNHKF_DECOUPLED | RNHKF_AF_FIXED);
}

// Everything that can refuse a request is checked before the next hop, its
// adders, its references or its flags change, so a refused request leaves
// no trace.
int
rnh_dc_post_add_processing(uint32_t adder, rnh *nh, const rnh_req *req)
{
	uint32_t set[2];
	bool masters = rnh_dc_masters_adder_set(nh, req, set);
	if (!masters && (adder == 0 || adder > 54))
		return EINVAL;
	if (!masters && is_nh_adder(nh, adder))
		return EACCES;
	rnh_af_options o;
	if (int error = rnh_dc_af_options_read(req, &o))
		return error;
	if (masters) {
		// The set let the last holder of a next hop the master deleted
		// go: there is nothing left to add.
		if (!rnh_dc_replace_adders(nh, set))
			return ENOENT;
	} else {
		rnh_ref(nh);
		set_nh_adder(nh, adder);
		nh->rnh_kflags |= RNHKF_DECOUPLED;
		rnh_change(nh);
	}
	return rnh_af_options_apply(nh, o, 1);
}

int
rnh_dc_post_add(uint32_t adder, rnh **result, const rnh_req *req)
{
	int error = rnh_dc_post_add_processing(adder, *result, req);
	if (error == ENOENT)
		*result = nullptr;
	return error;
}

int
rnh_dc_change_processing(rnh *nh, const rnh_req *req)
{
	uint32_t set[2];
	bool masters = rnh_dc_masters_adder_set(nh, req, set);
	rnh_af_options o = {};
	// A plain next hop takes no options, so their lengths do not matter.
	if (masters || rnh_dc_takes_af_options(nh))
		if (int error = rnh_dc_af_options_read(req, &o))
			return error;
	// The set let the last holder of a next hop the master deleted go:
	// there is nothing left to change.
	if (masters && !rnh_dc_replace_adders(nh, set))
		return ENOENT;
	if (!rnh_dc_takes_af_options(nh))
		return 0;
	return rnh_af_options_apply(nh, o, nh->rnh_pfe);
}

int
rnh_dc_delete_processing(uint32_t adder, rnh *nh)
{
	if (rnh_backup() && !rnh_is_private(nh)) {
		// The master's adders are what counts here: its delete empties
		// the set, whichever client the request names.
		if (nh->rnh_kflags & RNHKF_DECOUPLED) {
			static constexpr uint32_t no_adders[2] = {};
			update_nh_adders(nh, no_adders);
			return 0;
		}
		if (!(nh->rnh_flags & RNHF_REFCOUNTED))
			return EOPNOTSUPP;
		if (nh->rnh_refcnt == 0)
			rnh_noref(nh);
		return 0;
	}
	if (adder > 54 || !is_nh_adder(nh, adder))
		return EPERM;
	clear_nh_adder(nh, adder);
	rnh_change(nh);
	rnh_unref(nh);
	return 0;
}

int
rnh_walk(int (*fn)(void *arg, rnh *nh), int nhclass, void *arg)
{
	uint32_t idx;
	const uint32_t *from = nullptr;
	while (rnh *nh = nhid_getnext_idx(from, &idx, uint8_t(nhclass))) {
		if (int r = fn(arg, nh))
			return r;
		from = &idx;
	}
	return 0;
}

rnh *
rnh_rtcb_getnext_rnh(const net_request *req, uint32_t index)
{
	uint8_t nhclass = net_read_mode(req) ? uint8_t(NHID_PRIVATE) : uint8_t(NHID_ANY);
	uint32_t from = index, idx;
	while (rnh *nh = nhid_getnext_idx(&from, &idx, nhclass)) {
		from = idx;
		if (net_sync_op_ok(req, rnh_is_private(nh), 5, nh, 10))
			return nh;
	}
	return nullptr;
}

void
rnh_set_pfe(rnh *nh, uint8_t pfe)
{
	if (nh == nullptr || pfe == 0 || nh->rnh_pfe != 0)
		return;
	nh->rnh_pfe = pfe;
	// The engines' clients may have passed the record while it was of no
	// interest to them: offer it to them again as an add.
	if (nh->rnh_ifstate != nullptr && rnh_reports != nullptr &&
	    rnh_reports->ifstate_offer_pfe != nullptr)
		rnh_reports->ifstate_offer_pfe(nh);
}

const uint8_t *
rnh_opt_find(const uint8_t *opts, uint16_t optlen, uint16_t type, uint16_t *vlen)
{
	// The room left is taken only while the offset is inside the list:
	// the last option's rounding may carry it past the end.
	uint32_t at = 0;
	while (opts != nullptr && at + 4 <= optlen) {
		uint16_t t, l;
		memcpy(&t, opts + at, 2);
		memcpy(&l, opts + at + 2, 2);
		if (l < 4 || l > optlen - at)
			return nullptr;
		if (t == type) {
			*vlen = uint16_t(l - 4);
			return opts + at + 4;
		}
		at += (l + 3u) & ~3u;
	}
	return nullptr;
}

int
rnh_set_af_flags_and_pfe(rnh *nh, const rnh_af_info *info)
{
	if (nh == nullptr || info == nullptr)
		return EINVAL;
	bool changed = false;
	if (info->af != 0 && nh->rnh_af != info->af) {
		nh->rnh_af = info->af;
		changed = true;
	}
	if (info->iflidx != 0 && nh->rnh_iflidx != info->iflidx) {
		nh->rnh_iflidx = info->iflidx;
		changed = true;
	}
	// The engines' flags follow the family and interface the next hop now
	// stands in.
	uint16_t pfe_flags = pfe_reports != nullptr ?
	    pfe_reports->get_nh_flags(nh, nh->rnh_iflidx, nh->rnh_af) : 0;
	if (nh->rnh_pfe_flags != pfe_flags) {
		nh->rnh_pfe_flags = pfe_flags;
		changed = true;
	}
	if (changed)
		rnh_change(nh);
	if (info->pfe != 0)
		rnh_set_pfe(nh, info->pfe);
	return 0;
}

int
fixup_nh_af_iflidx_and_pfe(rnh *nh, const uint8_t *opts, uint16_t optlen, uint16_t af_tlv,
    uint16_t ifl_tlv, uint8_t pfe)
{
	rnh_af_options o;
	if (int error = rnh_af_options_read(opts, optlen, af_tlv, ifl_tlv, &o))
		return error;
	return rnh_af_options_apply(nh, o, pfe);
}

void rnh_freeze() { rnh_frozen = 1; }
void rnh_unfreeze() { rnh_frozen = 0; }

static const uint8_t rnh_empty_tag[RNH_TAG_BYTES] = {};

const uint8_t *
rnh_get_tag(rnh *nh)
{
	if (nh == nullptr)
		return nullptr;
	if (!(nh->rnh_kflags & RNHKF_IS_TAG))
		return rnh_empty_tag;
	return reinterpret_cast<const uint8_t *>(nh + 1);
}

bool
rnh_has_valid_tag(rnh *nh)
{
	return nh != nullptr && (nh->rnh_kflags & RNHKF_IS_TAG) &&
	    rnh_get_tag(nh)[0] >= 1 && rnh_get_tag(nh)[0] <= 9;
}

bool
rnh_compare_tag(rnh *nh, const uint8_t *tag)
{
	return nh != nullptr && tag != nullptr && (nh->rnh_kflags & RNHKF_IS_TAG) &&
	    memcmp(rnh_get_tag(nh), tag, RNH_TAG_BYTES) == 0;
}

void
rnh_set_tag(rnh *nh, const uint8_t *tag)
{
	if (!(nh->rnh_kflags & RNHKF_IS_TAG))
		panic("rnh_set_tag: untagged next hop");
	memcpy(reinterpret_cast<uint8_t *>(nh + 1), tag, RNH_TAG_BYTES);
}

// Flood requests carry their subtype, token, tag and option block.
static int
rnh_flood_dispatch(int op, const rnh_req *rq, rnh *found, rnh **res)
{
	return rnh_flood_request(op, rq->af, rq->index, rq->list, rq->listkind, rq->listlen,
	    rq->header ? rq->header[0] : 0, found, res, rq->table, rq->subtype, rq->token,
	    rq->tag, rq->options, rq->optlen);
}

// Types a change may move between.
static bool
rnh_basic_type(int t)
{
	return t <= 2 || t == RNH_HOLD;
}

int
rnh_request(rnh_req *rq, const net_request *req)
{
	// For the routes the next hop makes (their reverse-path indexes).
	net_serving_scope serving(req);
	rnh *found = nullptr;
	if (rq->result != nullptr)
		*rq->result = nullptr;
	if (rq->af > AF_MAX_RT)
		return EINVAL;
	if (rq->rnh_req_op == 5) {
		rnh *nh = rnh_rtcb_getnext_rnh(req, rq->index);
		while (nh != nullptr && nh->rnh_type == RNH_COMPOSITE && !rq->include_composite)
			nh = rnh_rtcb_getnext_rnh(req, nh->rnh_index);
		if (rq->result)
			*rq->result = nh;
		return nh != nullptr ? 0 : ENOENT;
	}
	if (rq->index != 0)
		found = rnh_lookup(rq->index);
	uint8_t type = rq->type;
	if (!decoupled_rtnh_supported(type) &&
	    !rnh_mod_request_supported(int(rq->rnh_req_op), type, rq->subtype, found, 0) &&
	    !(rnh_backup() && (rq->agg_index != 0 || (rq->rnh_req_op == 3 && rq->reqflags & 4))))
		return EOPNOTSUPP;
	int error;
	rnh *res = found;
	switch (rq->rnh_req_op) {
	case 2:
		if (found == nullptr)
			return ENOENT;
		if (found->rnh_type != type && !(rnh_basic_type(found->rnh_type) &&
		    rnh_basic_type(type)))
			return EINVAL;
		switch (type) {
		case RNH_DISCARD:
			error = rnh_discard_request(2, rq->table, rq->af, rq->adder, rq->index,
			    rq->reqflags, found, &res, rq);
			break;
		case RNH_UNICAST:
			error = rnh_unicast_request(req, 2, rq->table, rq->af, rq->index,
			    rq->ifindex, rq->rewrite, rq->tag, 0, rq->adder, found, &res, rq);
			break;
		case RNH_INDEXED:
			error = rnh_idxd_handle_request(2, rq->table, rq->af, rq->index, rq->list,
			    rq->listkind, rq->listlen, 0, rq->adder, found, &res, rq);
			break;
		case RNH_INDIRECT:
			error = rnhindr_request(2, rq, found, &res);
			break;
		case RNH_COMPOSITE:
			error = rnh_comp_request(rq, found, &res);
			break;
		case RNH_FLOOD:
			error = rnh_flood_dispatch(2, rq, found, &res);
			break;
		default:
			error = EOPNOTSUPP;
		}
		// A change that released the next hop leaves none to name.
		if (error == ENOENT && rnh_lookup(rq->index) != found)
			res = nullptr;
		break;
	case 3:
		if (found == nullptr)
			return ENOENT;
		if (rnh_backup())
			found->rnh_kflags |= RNHKF_MASTER_DELETED;
		switch (found->rnh_type) {
		case RNH_DISCARD:
			error = rnh_discard_request(3, rq->table, rq->af, rq->adder, rq->index,
			    rq->reqflags, found, &res, rq);
			break;
		case RNH_UNICAST:
			error = rnh_unicast_request(req, 3, rq->table, rq->af, rq->index,
			    rq->ifindex, rq->rewrite, rq->tag, 0, rq->adder, found, &res, rq);
			break;
		case RNH_UNILIST:
			error = rnh_unilist_request(3, rq->table, rq->af, rq->index, nullptr, 3, 0, 0,
			    rq->adder, found, &res, rq);
			break;
		case RNH_INDEXED:
			error = rnh_idxd_handle_request(3, rq->table, rq->af, rq->index, nullptr, 4, 0,
			    0, rq->adder, found, &res, rq);
			break;
		case RNH_INDIRECT:
			error = rnhindr_request(3, rq, found, &res);
			break;
		case RNH_COMPOSITE:
			error = rnh_comp_request(rq, found, &res);
			break;
		case RNH_FLOOD:
			error = rnh_flood_dispatch(3, rq, found, &res);
			break;
		case RNH_SERVICE:
			error = rnh_service_request(3, rq->table, rq->ifindex, rq->af, rq->listkind,
			    rq->listlen, rq->list, rq->index, found, &res);
			break;
		default:
			// The backup's public next hops follow the master's delete;
			// elsewhere only decoupled ones have adders to leave.
			if ((!rnh_backup() || rnh_is_private(found)) &&
			    !(found->rnh_kflags & RNHKF_DECOUPLED))
				return EOPNOTSUPP;
			error = rnh_dc_delete_processing(rq->adder, found);
		}
		break;
	case 4:
		if (found == nullptr && type == RNH_SAMPLE && rq->index == 0) {
			// Found by what it contains.
			error = rnh_sample_request(4, rt_table_find(rq->af, rq->table), rq->listkind,
			    rq->listlen, rq->list, 0, rq->af, rq->name_words, rq->name, &res);
			break;
		}
		if (found == nullptr && type == RNH_SERVICE && rq->index == 0) {
			error = rnh_service_request(4, rq->table, rq->ifindex, rq->af, rq->listkind,
			    rq->listlen, rq->list, 0, nullptr, &res);
			break;
		}
		if (found == nullptr)
			return ENOENT;
		error = 0;
		break;
	case 1:
		if (found != nullptr) {
			uint32_t set[2];
			if (rnh_dc_masters_adder_set(found, rq, set)) {
				// A set that releases it leaves no next hop to name.
				if (!rnh_dc_replace_adders(found, set))
					return ENOENT;
				if (rq->result)
					*rq->result = found;
				return 0;
			}
			if (rq->result)
				*rq->result = found;
			if (rnh_backup() && found->rnh_kflags & RNHKF_REQUESTED && rq->agg_index == 0)
				return 0;
			return EEXIST;
		}
		switch (type) {
		case RNH_DISCARD:
			error = rnh_discard_request(1, rq->table, rq->af, rq->adder, rq->index,
			    rq->reqflags, nullptr, &res, rq);
			break;
		case RNH_UNICAST:
			error = rnh_unicast_request(req, 1, rq->table, rq->af, rq->index,
			    rq->ifindex, rq->rewrite, rq->tag, rq->header ? rq->header[0] : 0,
			    rq->adder, nullptr, &res, rq);
			break;
		case RNH_UNILIST:
			error = rnh_unilist_request(1, rq->table, rq->af, rq->index, rq->list,
			    rq->listkind, rq->listlen, rq->header ? rq->header[0] : 0, rq->adder,
			    nullptr, &res, rq);
			break;
		case RNH_INDEXED:
			error = rnh_idxd_handle_request(1, rq->table, rq->af, rq->index, rq->list,
			    rq->listkind, rq->listlen, rq->header ? rq->header[0] : 0, rq->adder,
			    nullptr, &res, rq);
			break;
		case RNH_INDIRECT:
			error = rnhindr_request(1, rq, nullptr, &res);
			break;
		case RNH_SAMPLE:
			error = rnh_sample_request(1, rt_table_find(rq->af, rq->table), rq->listkind,
			    rq->listlen, rq->list, rq->index, rq->af, rq->name_words, rq->name, &res);
			break;
		case RNH_COMPOSITE:
			error = rnh_comp_request(rq, nullptr, &res);
			break;
		case RNH_FLOOD:
			error = rnh_flood_dispatch(1, rq, nullptr, &res);
			break;
		case RNH_SERVICE:
			error = rnh_service_request(1, rq->table, rq->ifindex, rq->af, rq->listkind,
			    rq->listlen, rq->list, rq->index, nullptr, &res);
			break;
		case RNH_MULTIRT:
			error = mnh_backup_add(rq, &res);
			break;
		default:
			error = EOPNOTSUPP;
		}
		break;
	default:
		return EINVAL;
	}
	if (rq->result)
		*rq->result = res;
	return error;
}

} // namespace kernel

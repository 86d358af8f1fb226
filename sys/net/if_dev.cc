// Devices and logical interfaces entering and leaving the model, device
// requests, promiscuous mode and the hard-down reset.

#include "net/bpf/bpfdesc.h"
#include "net/cos/cos_store.h"
#include "net/if_alias.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/if_ksdb.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/net_report.h"
#include "net/net_request.h"
#include "net/pic.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_re.h"

namespace kernel {

constexpr uint32_t IFD_REPORT_MASK = 24974;

static void
ifd_report(int op, ifd *d, uint32_t mask)
{
	if (if_reports != nullptr && if_reports->ifd != nullptr)
		if_reports->ifd(op, d, mask);
}

bool
ifd_check_if_private(const ifd *d)
{
	// Only routing-engine devices are private, and never the shared
	// pseudo devices; until the platform reports a routing-engine type or
	// a chassis identifier nothing is.
	if (vlx_re_type == 0 && tnp_chassis_id == 0)
		return false;
	if (d->ifd_fpc != 255)
		return false;
	switch (d->ifd_type) {
	case 29: case 30: case 79: case 67: case 68: case 37: case 80: case 97: case 104:
		return false;
	}
	static const char *const shared[] = {"lo0", "dsc", "gre", "ipip", "tap"};
	for (const char *s : shared)
		if (strcmp(d->ifd_name, s) == 0)
			return false;
	return true;
}

static bool
ifd_is_down(const ifd *d)
{
	return (d->ifd_ifflags & IFF_FLAP_BITS) || (d->ifd_devflags & (IFD_DOWN | IFD_HARDDOWN));
}

int (*if_pfe_platform_ifd_config)(ifd *d, int op);
int (*if_pfe_platform_ifl_config)(ifd *d, ifl *l, int op);

int
ifd_attach(ifd *d)
{
	if (ifd_check_if_private(d))
		d->ifd_kflags |= IFDKF_PRIVATE;
	if (ifd_is_down(d))
		d->ifd_kflags |= IFDKF_DOWN;
	uint32_t gen;
	(void)ifd_check_gen_num(d, &gen);
	if (d->ifd_index == IFT_MAXINDEX)
		return EINVAL;	// never a valid index; refused, not fatal
	if (if_pfe_platform_ifd_config != nullptr) {
		if (int error = if_pfe_platform_ifd_config(d, 1); error != 0)
			return error;
	}
	// A refused index gives back what the platform set up.
	auto undo_platform = [d]() {
		if (if_pfe_platform_ifd_config != nullptr)
			(void)if_pfe_platform_ifd_config(d, 3);
	};
	if (d->ifd_index != 0) {
		if (ift_lookup(&ifdevtable, d->ifd_index) != nullptr) {
			undo_platform();
			return EEXIST;
		}
		int error = ift_insert(&ifdevtable, d, d->ifd_index);
		if (error != 0) {
			undo_platform();
			return error;
		}
	} else {
		uint16_t idx;
		int error = ift_alloc(&ifdevtable, d, nullptr, &idx, d->ifd_kflags & IFDKF_PRIVATE);
		if (error != 0) {
			undo_platform();
			return error;
		}
		d->ifd_index = idx;
	}
	if (d->ifd_m.ifdpointchange == nullptr)
		d->ifd_m.ifdpointchange = if_generic_ifdpointchange;
	if (d->ifd_m.iflpointchange == nullptr)
		d->ifd_m.iflpointchange = if_generic_iflpointchange;
	if (d->ifd_m.iffpointchange == nullptr)
		d->ifd_m.iffpointchange = if_generic_iffpointchange;
	if (d->ifd_level == 0 && d->ifd_controller != nullptr)
		d->ifd_level = uint8_t(d->ifd_controller->ifd_level + 1);
	ifd_add(d);
	ifd_count++;
	ifd_assign_gen_num(d, gen);
	if (int e = bpfifdattach(d); e != 0)
		printf("%s: no capture attach point (error %d)\n", d->ifd_name, e);
	ifd_report(1, d, IFD_REPORT_MASK);
	return 0;
}

void
ifd_detach(ifd *d)
{
	if (d->ifd_units.root != nullptr)
		panic("ifd_detach still configured");
	if (d->ifd_children.root != nullptr)
		panic("ifd_detach controller downtree still configured");
	bpfifddetach(d);
	ifd_report(3, d, IFD_REPORT_MASK);
	if (if_pfe_platform_ifd_config != nullptr)
		(void)if_pfe_platform_ifd_config(d, 3);
	// The index stays taken until the deletion has reached every client.
	ift_invalidate(&ifdevtable, d->ifd_index);
	d->ifd_index = 0;
	ifd_remove(d);
	ifd_count--;
}

void
ifd_change(ifd *d, uint32_t mask)
{
	if (mask & 0x2) {
		bool down = ifd_is_down(d);
		if (down != bool(d->ifd_kflags & IFDKF_DOWN)) {
			d->ifd_flaps++;
			d->ifd_kflags = uint8_t((d->ifd_kflags & ~IFDKF_DOWN) | (down ? IFDKF_DOWN : 0));
		}
	}
	getmicrouptime(&d->ifd_chtime);
	if (mask != 0)
		ifd_report(2, d, mask);
}

bool
ifl_check_if_private(const ifl *, const ifd *d)
{
	return d->ifd_index != 0 && d->ifd_type != 37 && (d->ifd_kflags & IFDKF_PRIVATE);
}

int
ifl_attach(ifd *d, ifl *l, uint32_t index)
{
	if (ifl_check_if_private(l, d))
		l->ifl_kflags |= IFLKF_PRIVATE;
	if (l->ifl_flags & 0xf)
		l->ifl_kflags |= IFLKF_DOWN;
	uint32_t gen;
	(void)ifl_check_gen_num(l, &gen);
	if (if_pfe_platform_ifl_config != nullptr) {
		if (int error = if_pfe_platform_ifl_config(d, l, 1); error != 0)
			return error;
	}
	int error = 0;
	if (index != 0) {
		if (itable32_lookup(iftable[0], index) != nullptr)
			error = EEXIST;
		else
			error = itable32_insert(iftable[0], l, index);
	} else {
		uint32_t i;
		error = itable32_alloc_with_dep(iftable[0], iftable_refs, l, &i,
		    (d->ifd_kflags & IFDKF_PRIVATE) ? ITABLE_RANGE_PRIVATE : ITABLE_RANGE_GENERAL);
		if (error == 0)
			index = i;
	}
	if (error != 0) {
		// A refused index gives back what the platform set up.
		if (if_pfe_platform_ifl_config != nullptr)
			(void)if_pfe_platform_ifl_config(d, l, 3);
		return error;
	}
	l->ifl_index = index;
	ifl_add(d, l);
	ifl_count++;
	ifl_assign_gen_num(l, gen);
	if (int e = bpfiflattach(l); e != 0)
		printf("%s.%u: no capture attach point (error %d)\n", d->ifd_name, l->ifl_unit, e);
	if (if_reports != nullptr && if_reports->ifl != nullptr)
		if_reports->ifl(1, l);
	return 0;
}

void
ifl_detach(ifl *l)
{
	// Invalidated first: the index is released when the deletion has
	// reached every ifstate client, which can be at once. With no
	// interface-state layer to report to, nobody would release it.
	if (l->ifl_index != 0 && if_reports != nullptr && if_reports->ifl != nullptr)
		(void)itable32_invalidate(iftable[0], l->ifl_index);
	else
		itable32_remove(iftable[0], l->ifl_index);
	if (pfe_reports != nullptr)
		pfe_reports->ifl_detaching(l);
	if (if_pfe_platform_ifl_config != nullptr && l->ifl_ifd != nullptr)
		(void)if_pfe_platform_ifl_config(l->ifl_ifd, l, 3);
	// A unit of a client session leaves its last counters to the
	// statistics listeners, before its delete is reported.
	if (if_reports != nullptr && if_reports->ifl_stats_listeners != nullptr &&
	    if_reports->ifl_stats_listeners() != 0 && if_reports->ifl_stats_departing != nullptr &&
	    ksdb_client_session_get_by_ifl_idx(l->ifl_index) != nullptr)
		if_reports->ifl_stats_departing(l);
	if (if_reports != nullptr && if_reports->ifl != nullptr)
		if_reports->ifl(3, l);
	bpfifldetach(l);
	ifl_remove(l);
	ifl_count--;
}

// The device's SNMP index in its tree after an add or change: 17 when
// another device or unit holds it.
static int
ifd_snmp_register(ifd *d)
{
	if (d->ifd_snmp == 0)
		return 0;
	patnode *n = patricia_get(ifd_snmp_patroot, 4, &d->ifd_snmp);
	if (n == &d->ifd_snmp_node)
		return 0;
	if (n != nullptr) {
		kern_log(LOG_ERR, "SNMP Index %u was already added on a different ifd/ifl\n",
		    d->ifd_snmp);
		return EEXIST;
	}
	patricia_node_init_length(&d->ifd_snmp_node, 4);
	if (!patricia_add(ifd_snmp_patroot, &d->ifd_snmp_node)) {
		kern_log(LOG_ERR, "Failed to add SNMP index %u into tree\n", d->ifd_snmp);
		return EEXIST;
	}
	return 0;
}

static int
ifd_request_change(ifd *d, const void *rq, const if_reqhdr *hdr)
{
	if (d == nullptr)
		return ENOENT;
	if (d->ifd_m.ifdconfig == nullptr)
		return EOPNOTSUPP;
	int error;
	if (hdr != nullptr && (hdr->flags & IF_REQ_POINTCHANGE)) {
		if (d->ifd_m.ifdpointchange == nullptr) {
			kern_log(LOG_ERR, "%s: IFD pointchange not supported on %s\n", "ifd_request",
			    d->ifd_name);
			return EOPNOTSUPP;
		}
		error = d->ifd_m.ifdpointchange(d, hdr->pc);
	} else {
		(void)if_change_validate_user("ifd_request");
		error = d->ifd_m.ifdconfig(d, 2, rq);
	}
	if (error != 0)
		return error;
	if (hdr != nullptr && hdr->info != nullptr)
		ifd_report(2, d, 1);
	return ifd_snmp_register(d);
}

int
ifd_request(const net_request *req, int op, uint16_t index, int namelen, const char *name,
    const void *rq, ifd **out, const if_reqhdr *hdr)
{
	if (op < 1 || op > 5)
		return EINVAL;
	ifd *d = nullptr;
	if (op == 5) {
		d = (index == 0 && namelen > 0) ? ifd_getnext(name, namelen)
		    : static_cast<ifd *>(ift_getnext(&ifdevtable, index, 0));
		while (d != nullptr && (d->ifd_index == 0 ||
		    !net_sync_op_ok(req, d->ifd_kflags & IFDKF_PRIVATE, 5, d, 5)))
			d = ifd_findnext(d);
		if (out)
			*out = d;
		return d ? 0 : ENOENT;
	}
	if (op == 1 && namelen <= 0)
		return EINVAL;
	if (op == 1)
		index = 0;
	d = (index == 0 && namelen > 0) ? ifd_find(name, namelen) : ifd_by_index(index);
	if (out)
		*out = d;
	// A device the socket may not touch is one it cannot find.
	if (op == 1 ? !net_op_ok(req, false, 1)
	    : d != nullptr && !net_sync_op_ok(req, d->ifd_kflags & IFDKF_PRIVATE, op, d, 5)) {
		if (out)
			*out = nullptr;
		return ENOENT;
	}
	// The master's numbers for what the media module attaches; taken
	// away from the current request on every way out.
	if_obj_entry addi[IF_OBJ_IFD_SLOTS] = {};
	if_addi_scope scope(req, addi);
	if ((op == 1 || op == 2) && hdr != nullptr) {
		if (int e = if_req_addi_prepare(hdr, "ifd_request", addi, IF_OBJ_IFD_SLOTS, scope))
			return e;
		// Checked here as well: a backup must not number a device itself.
		if (int e = ifd_set_addi_gen_num(req, hdr->generation, d ? d->ifd_index : 0, addi))
			return e;
	}
	switch (op) {
	case 1: {
		if (d != nullptr)
			return EEXIST;
		ifd_creator *c = ifd_add_find(namelen, name);
		if (c == nullptr)
			return EINVAL;
		ifd *n = nullptr;
		int error = c->ifc_create(nullptr, 1, namelen, name, rq, &n);
		if (out)
			*out = error == 0 ? n : nullptr;
		if (error == 0 && n != nullptr) {
			if (hdr != nullptr && hdr->info != nullptr)
				ifd_report(2, n, 1);
			error = ifd_snmp_register(n);
		}
		return error;
	}
	case 2:
		return ifd_request_change(d, rq, hdr);
	case 3:
		if (d == nullptr)
			return ENOENT;
		if (d->ifd_index == 0)
			return EINVAL;
		// Refuse a busy device before anything of it is released.
		if (d->ifd_units.root != nullptr || d->ifd_children.root != nullptr)
			return EBUSY;
		if (d->ifd_m.ifdconfig == nullptr)
			return EOPNOTSUPP;
		if (d->ifd_snapshot != nullptr) {
			free(d->ifd_snapshot, M_IFSTAT);
			d->ifd_snapshot = nullptr;
		}
		// Its scheduler policies go with it.
		if (int error = cos_ifd_clean(int32_t(d->ifd_index)))
			return error;
		if (d->ifd_snmp != 0 && !patricia_delete(ifd_snmp_patroot, &d->ifd_snmp_node))
			kern_log(LOG_ERR, "Failed to delete SNMP index %u from tree\n", d->ifd_snmp);
		{
			pic *p = static_cast<pic *>(d->ifd_pic);
			bool top = d->ifd_controller == nullptr;
			int error = d->ifd_m.ifdconfig(d, 3, rq);
			if (error == 0)
				ifd_detach_from_pic(p, top);
			return error;
		}
	default:
		return d ? 0 : ENOENT;
	}
}

// The baselines and policer blocks the statistics requests made for a
// unit being deleted; its counter blocks belong to the media module,
// which frees them with the unit.
static void
ifl_release_stats(ifl *l)
{
	free(l->ifl_counters_base, M_IFSTAT);
	free(l->ifl_counters2_base, M_IFSTAT);
	free(l->ifl_polstats_base, M_IFLPOLSTAT);
	l->ifl_counters_base = l->ifl_counters2_base = l->ifl_polstats_base = nullptr;
}

ifl *
ifl_rtcb_getnext_ifl(const net_request *req, uint32_t iflidx, uint16_t devindex, int namelen,
    const char *name, uint32_t unit, int bydev)
{
	if (iflidx != 0 || (bydev && devindex == 0 && namelen <= 0)) {
		int walk = net_read_mode(req) ? ITABLE_WALK_PRIVATE : ITABLE_WALK_ALL;
		uint32_t i = iflidx;
		for (void *v; (v = itable32_getnext(iftable[0], &i, &i, walk)) != nullptr;) {
			auto *l = static_cast<ifl *>(v);
			// A unit met at its alias index is met again at its own.
			if (l->ifl_index == i &&
			    net_sync_op_ok(req, l->ifl_kflags & IFLKF_PRIVATE, 5, l, 6))
				return l;
		}
		return nullptr;
	}
	ifd *d = namelen > 0 && name != nullptr ? ifd_find(name, namelen)
	    : devindex != 0 ? ifd_by_index(devindex) : &ifd_local;
	if (d == nullptr || !net_op_ok(req, d->ifd_kflags & IFDKF_PRIVATE, 5))
		return nullptr;
	ifl *l = ifl_getnext(d, unit);
	while (l != nullptr && !net_sync_op_ok(req, l->ifl_kflags & IFLKF_PRIVATE, 5, l, 6))
		l = ifl_findnext(d, l);
	return l;
}

void (*ifl_request_services_hook)(ifl *l, int del);
void (*ifl_release_services_hook)(uint32_t, uint32_t, uint32_t, uint8_t);

namespace {

// A unit the request added or changed, or the error.
int
services_after(int error, ifl *l)
{
	if (error == 0 && l != nullptr && ifl_request_services_hook != nullptr)
		ifl_request_services_hook(l, 0);
	return error;
}

} // namespace

int
ifl_request(const net_request *req, int op, ifd *d, uint32_t unit, const void *rq, ifl **out,
    const if_reqhdr *hdr)
{
	if (op < 1 || op > 5)
		return EINVAL;
	if (d == nullptr)
		return ENOENT;
	bool dpriv = d->ifd_kflags & IFDKF_PRIVATE;
	// The device is known here: get-next walks its units.
	ifl *l = op == 5 ? ifl_rtcb_getnext_ifl(req, 0, d->ifd_index, 0, nullptr, unit, 0)
	    : ifl_find(d, unit);
	if (out)
		*out = l;
	// A unit the socket may not touch is one it cannot find.
	if (op == 1 ? !net_op_ok(req, dpriv, 1)
	    : op != 5 && l != nullptr &&
	    !net_sync_op_ok(req, l->ifl_kflags & IFLKF_PRIVATE, op, l, 6)) {
		if (out)
			*out = nullptr;
		return ENOENT;
	}
	if_obj_entry addi[IF_OBJ_IFL_SLOTS] = {};
	if_addi_scope scope(req, addi);
	if ((op == 1 || op == 2) && hdr != nullptr) {
		if (int e = if_req_addi_prepare(hdr, "ifl_request", addi, IF_OBJ_IFL_SLOTS, scope))
			return e;
		// A logical interface's array is installed whether or not the
		// request brought entries.
		scope.install();
		if (int e = ifl_set_addi_gen_num(req, hdr->generation, l ? l->ifl_index : 0, addi))
			return e;
	}
	switch (op) {
	case 1:
		if (l != nullptr)
			return EEXIST;
		if (d->ifd_m.iflconfig == nullptr)
			return EOPNOTSUPP;
		{
			ifl *made = nullptr;
			int e = d->ifd_m.iflconfig(d, l, op, rq, out != nullptr ? out : &made);
			ifl *n = out != nullptr ? *out : made;
			return services_after(e, n != nullptr ? n : ifl_find(d, unit));
		}
	case 2:
		if (l == nullptr)
			return ENOENT;
		if (d->ifd_m.iflconfig == nullptr)
			return EOPNOTSUPP;
		if (hdr != nullptr && (hdr->flags & IF_REQ_POINTCHANGE)) {
			if (d->ifd_m.iflpointchange == nullptr) {
				kern_log(LOG_ERR, "%s: IFL pointchange not supported on %s.%d\n",
				    "ifl_request", d->ifd_name, int(l->ifl_unit));
				return EOPNOTSUPP;
			}
			return d->ifd_m.iflpointchange(d, l, hdr->pc);
		}
		(void)if_change_validate_user("ifl_request");
		return services_after(d->ifd_m.iflconfig(d, l, op, rq, out), l);
	case 3:
		if (l == nullptr)
			return ENOENT;
		// Refuse a unit that still has families before anything of it
		// (counters, policer statistics) is released.
		if (l->ifl_families != nullptr)
			return EBUSY;
		if (d->ifd_m.iflconfig == nullptr)
			return EOPNOTSUPP;
		if (ifl_request_services_hook != nullptr)
			ifl_request_services_hook(l, 1);
		ifl_release_stats(l);
		ifl_alias_free(l);
		ifl_free_redundancy_state(l);
		// Its CoS bindings, policies, policer and shaper go with it.
		if (int error = cos_ifl_clean(l->ifl_index))
			return error;
		return d->ifd_m.iflconfig(d, l, 3, rq, nullptr);
	default:
		return l ? 0 : ENOENT;
	}
}

int
ifpromisc(ifd *d, int on)
{
	if (d->ifd_m.ifdconfig == nullptr)
		return EOPNOTSUPP;
	// Promiscuous by configuration: nobody needs to count.
	if ((d->ifd_ifflags & IFF_PROMISC) && d->ifd_promisc == 0)
		return 0;
	uint32_t old_flags = d->ifd_ifflags;
	uint16_t old_count = d->ifd_promisc;
	if (on) {
		if (d->ifd_ifflags & IFF_DOWN_BITS)
			return ENETDOWN;
		if (d->ifd_promisc++ != 0)
			return 0;
		d->ifd_ifflags |= IFF_PROMISC;
	} else {
		if (d->ifd_promisc == 0 || --d->ifd_promisc != 0)
			return 0;
		d->ifd_ifflags &= ~IFF_PROMISC;
	}
	// The device's answer counts: a refusal leaves the mode unchanged.
	int error = d->ifd_m.ifdconfig(d, 2, nullptr);
	if (error != 0) {
		d->ifd_ifflags = old_flags;
		d->ifd_promisc = old_count;
		return error;
	}
	kern_log(LOG_INFO, on ? "%s: promiscuous mode enabled\n" : "%s: promiscuous mode disabled\n",
	    d->ifd_name);
	ifd_change(d, 0x2);
	return 0;
}

char ifd_reset_harddown_name[64];

int
ifd_reset_harddown(const char *name)
{
	size_t n = strlen(name);
	if (n > IFNAMSIZ_IFD)
		return EINVAL;
	if (n == 0)
		return 0;
	ifd *d = ifd_find(name, int(n));
	if (d == nullptr)
		return EINVAL;
	d->ifd_ifflags &= ~1u;
	d->ifd_devflags &= ~IFD_HARDDOWN;
	ifd_change(d, 2);
	return 0;
}

// Acts only when a name is written: reading the setting changes nothing.
static int
sysctl_ifd_reset_harddown(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	char buf[sizeof(ifd_reset_harddown_name)];
	memcpy(buf, ifd_reset_harddown_name, sizeof(buf));
	int error = sysctl_handle_string(oidp, buf, sizeof(buf), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	buf[sizeof(buf) - 1] = 0;
	memcpy(ifd_reset_harddown_name, buf, sizeof(buf));
	return ifd_reset_harddown(buf);
}
SYSCTL_PROC(_net, OID_AUTO, ifd_reset_harddown, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_ifd_reset_harddown, "A", "clear a device's hard-down latch");

} // namespace kernel

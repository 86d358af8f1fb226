// Virtual circuits and paths: the unit's circuit tree, change reports and
// the routing-socket requests that the media modules serve.

#include "net/if_vc.h"
#include "net/if_gen.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

const ifvc_report_hooks *ifvc_reports;
int (*if_pfe_platform_ifvc_config)(ifvc *vc, int op);

namespace {

void
vc_key(uint32_t num, uint8_t *k)
{
	k[0] = uint8_t(num >> 24);
	k[1] = uint8_t(num >> 16);
	k[2] = uint8_t(num >> 8);
	k[3] = uint8_t(num);
}

patroot *
vc_tree(ifl *l)
{
	if (l->ifl_circuits.key_bytes == 0)
		(void)patricia_root_init(&l->ifl_circuits, false, 4, 0);
	return &l->ifl_circuits;
}

// Encapsulations whose circuits keep no counters of their own.
bool
vc_encaps_without_stats(uint16_t e)
{
	static constexpr uint16_t codes[] = {549, 551, 552, 553, 554, 555, 608, 661, 1550, 1551,
	    1555, 1567, 1568};
	for (uint16_t c : codes)
		if (c == e)
			return true;
	return false;
}

ifvc *
as_vc(patnode *n)
{
	return reinterpret_cast<ifvc *>(n);
}

} // namespace

void
ifvc_add(ifl *l, ifvc *vc, uint32_t num)
{
	vc->ifvc_ifl = l;
	vc->ifvc_num = num;
	vc_key(num, vc->ifvc_key);
	if (!(l->ifl_flags & 0x10) &&
	    !(l->ifl_ifd != nullptr && vc_encaps_without_stats(l->ifl_ifd->ifd_encaps))) {
		vc->ifvc_stats[2] = malloc(IFVC_STATS_BYTES, M_IFSTAT, M_NOWAIT | M_ZERO);
		if (vc->ifvc_stats[2] != nullptr) {
			vc->ifvc_stats[3] = malloc(IFVC_STATS_BYTES, M_IFSTAT, M_NOWAIT | M_ZERO);
			if (vc->ifvc_stats[3] == nullptr) {
				free(vc->ifvc_stats[2], M_IFSTAT);
				vc->ifvc_stats[2] = nullptr;
			}
		}
	}
	patricia_node_init_length(&vc->ifvc_node, 4);
	if (!patricia_add(vc_tree(l), &vc->ifvc_node))
		panic("ifvc_add already added");
}

void
ifvc_remove(ifvc *vc)
{
	if (vc->ifvc_ifl == nullptr || !patricia_delete(vc_tree(vc->ifvc_ifl), &vc->ifvc_node))
		panic("ifvc_remove already removed");
	kern_log(LOG_DEBUG, "%s: removing ifvc=%x num=%d vcdlci=%x\n", "ifvc_remove",
	    unsigned(reinterpret_cast<uintptr_t>(vc)), int(vc->ifvc_num), vc->ifvc_vcdlci);
	vc->ifvc_ifl = nullptr;
}

ifvc *
ifvc_get(ifl *l, uint32_t num)
{
	uint8_t k[4];
	vc_key(num, k);
	return as_vc(patricia_get(vc_tree(l), 4, k));
}

ifvc *
ifvc_find(ifl *l, uint32_t num)
{
	return ifvc_get(l, num);
}

ifvc *
ifvc_getnext(ifl *l, uint32_t num)
{
	uint8_t k[4];
	vc_key(num, k);
	return as_vc(patricia_getnext(vc_tree(l), 4, k, false));
}

ifvc *
ifvc_findnext(ifl *l, ifvc *vc)
{
	return as_vc(patricia_find_next(vc_tree(l), vc != nullptr ? &vc->ifvc_node : nullptr));
}

void
ifvc_walk(ifl *l, void (*fn)(void *arg, ifvc *vc), void *arg)
{
	// The successor is taken first: the callback may remove the circuit.
	for (ifvc *vc = ifvc_findnext(l, nullptr); vc != nullptr;) {
		ifvc *next = ifvc_findnext(l, vc);
		fn(arg, vc);
		vc = next;
	}
}

void
ifvc_alloc_local_stats(ifvc *vc)
{
	void *&cur = vc->ifvc_stats2[IFVC_LOCAL_CUR], *&base = vc->ifvc_stats2[IFVC_LOCAL_BASE];
	if (cur != nullptr)
		return;
	cur = malloc(IFVC_STATS_BYTES, M_IFSTAT, M_NOWAIT | M_ZERO);
	if (cur == nullptr)
		return;
	base = malloc(IFVC_STATS_BYTES, M_IFSTAT, M_NOWAIT | M_ZERO);
	if (base == nullptr) {
		free(cur, M_IFSTAT);
		cur = nullptr;
	}
}

ifvc_statblk *
ifvc_local_stats(const ifvc *vc)
{
	return static_cast<ifvc_statblk *>(vc->ifvc_stats2[IFVC_LOCAL_CUR]);
}

bool
ifvc_sum_stats(const void *pfe, const void *local, ifvc_statblk *out)
{
	if (pfe == nullptr && local == nullptr)
		return false;
	ifvc_statblk s = {}, l = {};
	if (pfe != nullptr)
		memcpy(&s, pfe, sizeof s);
	if (local != nullptr) {
		memcpy(&l, local, sizeof l);
		for (int i = 0; i < 4; i++)
			s.c[i] += l.c[i];
		if (pfe == nullptr) {
			s.flags = l.flags;
			memcpy(s.spare, l.spare, sizeof s.spare);
		}
	}
	*out = s;
	return true;
}

void
ifvc_free_stats(ifvc *vc)
{
	for (void *&b : vc->ifvc_stats)
		if (b != nullptr) {
			free(b, M_IFSTAT);
			b = nullptr;
		}
	for (void *&b : vc->ifvc_stats2)
		if (b != nullptr) {
			free(b, M_IFSTAT);
			b = nullptr;
		}
}

void
ifvc_attached(ifvc *vc)
{
	if (ifvc_reports != nullptr && ifvc_reports->vcreport != nullptr)
		ifvc_reports->vcreport(1, vc, 1);
	if (vc != nullptr && ifvc_reports != nullptr && ifvc_reports->vc_ifstate_attach != nullptr)
		ifvc_reports->vc_ifstate_attach(vc);
}

void
ifvc_detaching(ifvc *vc)
{
	if (ifvc_reports != nullptr && ifvc_reports->vcreport != nullptr)
		ifvc_reports->vcreport(3, vc, 1);
	if (vc == nullptr)
		return;
	if (if_pfe_platform_ifvc_config != nullptr)
		(void)if_pfe_platform_ifvc_config(vc, 3);
	if (ifvc_reports != nullptr && ifvc_reports->vc_ifstate_detach != nullptr)
		ifvc_reports->vc_ifstate_detach(vc);
}

void
ifvc_changed(ifvc *vc)
{
	KASSERT(vc != nullptr, ("ifvc != NULL"));
	uint8_t up = (vc->ifvc_flags & IFVC_DOWN) ? 0 : IFVC_STATE_UP;
	if (up != (vc->ifvc_state & IFVC_STATE_UP)) {
		vc->ifvc_flaps++;
		vc->ifvc_state = uint8_t((vc->ifvc_state & ~IFVC_STATE_UP) | up);
	}
	if (ifvc_reports != nullptr && ifvc_reports->vcreport != nullptr)
		ifvc_reports->vcreport(2, vc, 1);
	if (ifvc_reports != nullptr && ifvc_reports->vc_ifstate_change != nullptr)
		ifvc_reports->vc_ifstate_change(vc);
}

void
ifvp_attached(ifvp *vp)
{
	if (ifvc_reports != nullptr && ifvc_reports->vpreport != nullptr)
		ifvc_reports->vpreport(1, vp, 1);
	if (vp != nullptr && ifvc_reports != nullptr && ifvc_reports->vp_ifstate_attach != nullptr)
		ifvc_reports->vp_ifstate_attach(vp);
}

void
ifvp_detaching(ifvp *vp)
{
	if (ifvc_reports != nullptr && ifvc_reports->vpreport != nullptr)
		ifvc_reports->vpreport(3, vp, 1);
	if (vp != nullptr && ifvc_reports != nullptr && ifvc_reports->vp_ifstate_detach != nullptr)
		ifvc_reports->vp_ifstate_detach(vp);
}

void
ifvp_changed(ifvp *vp)
{
	if (ifvc_reports != nullptr && ifvc_reports->vpreport != nullptr)
		ifvc_reports->vpreport(2, vp, 1);
	if (vp != nullptr && ifvc_reports != nullptr && ifvc_reports->vp_ifstate_change != nullptr)
		ifvc_reports->vp_ifstate_change(vp);
}

ifvp *
atmvp_find(ifd *d, uint16_t vpi)
{
	if (d == nullptr || d->ifd_m.vpinfo == nullptr)
		return nullptr;
	uint8_t result = 0;
	int werr = 0;
	ifvp *vp = nullptr;
	(void)d->ifd_m.vpinfo(d, &vp, 0, nullptr, 4, vpi, &result, &werr, 0);
	return vp != nullptr && vp->ifvp_vpi == vpi ? vp : nullptr;
}

static ifd *
vc_request_ifd(uint32_t ifdidx, int namelen, const char *name)
{
	if (ifdidx == 0 && name != nullptr && namelen > 0)
		return ifd_find(name, namelen);
	return ifd_by_index(ifdidx);
}

int
ifvc_request(int op, uint32_t iflidx, uint32_t ifdidx, int namelen, const char *name,
    uint32_t unit, uint32_t num, uint8_t kind, const void *rq, ifvc **out,
    const net_request *req, const if_info *info)
{
	*out = nullptr;
	ifl *l = iflidx != 0 ? ifl_by_index(iflidx) : nullptr;
	if (l == nullptr) {
		ifd *d = vc_request_ifd(ifdidx, namelen, name);
		l = d != nullptr ? ifl_find(d, unit) : nullptr;
	}
	bool add_or_change = op == 1 || op == 2;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_m.vcstats == nullptr)
		return add_or_change ? 0 : ENOENT;
	// The master's entry of the circuit stays installed while the media
	// module runs.
	if_obj_entry addi[IF_OBJ_IFVC_SLOTS] = {};
	if_addi_scope scope(req, addi);
	if (add_or_change && info != nullptr) {
		int error = if_process_obj_index(info, if_fill_obj_array, addi, sizeof addi);
		if (error != 0) {
			kern_log(LOG_ERR, "%s: Error %d parsing vc info!\n", "ifvc_request", error);
			return error;
		}
		scope.install();
	}
	if (d->ifd_m.vcinfo == nullptr)
		return add_or_change ? 0 : ENOENT;
	if (num != IFVC_NUM_NONE) {
		// The module may name the circuit in its own numbering (a DLCI's
		// address becomes its number).
		uint32_t word = num;
		if (d->ifd_m.vcinfo(nullptr, kind, nullptr, l, &word, op, rq) != 0)
			return ENOENT;
		num = word;
	}
	ifvc *vc = nullptr;
	switch (op) {
	case 1: case 2:
		return 0;
	case 4: case 6:
		vc = num != IFVC_NUM_NONE ? ifvc_get(l, num) : nullptr;
		break;
	case 5:
		vc = num == IFVC_NUM_NONE ? ifvc_findnext(l, nullptr) : ifvc_getnext(l, num);
		break;
	default:
		break;
	}
	*out = vc;
	if (vc == nullptr)
		return ENOENT;
	int error = d->ifd_m.vcstats(l, op, vc, kind);
	if (op == 6 && vc->ifvc_stats[2] != nullptr && vc->ifvc_stats[3] != nullptr)
		memcpy(vc->ifvc_stats[3], vc->ifvc_stats[2], IFVC_STATS_BYTES);
	return error;
}

int
ifvp_request(int op, uint32_t ifdidx, uint32_t num, int namelen, const char *name, void *arg,
    ifvp **out, const net_request *req, const if_reqhdr *hdr)
{
	*out = nullptr;
	ifd *d = vc_request_ifd(ifdidx, namelen, name);
	if (d == nullptr) {
		kern_log(LOG_DEBUG, "ifvp_request: ifd is NULL \n");
		return ENOENT;
	}
	// A device serves paths when its module has the path slot.
	if (d->ifd_m.vpinfo == nullptr) {
		kern_log(LOG_ERR, "%s: error, performing incompatible operation, ifd: %s \n",
		    "ifvp_request", d->ifd_name);
		return EINVAL;
	}
	if (op == 1 && ifdidx == 0 && (name == nullptr || namelen <= 0))
		return EINVAL;
	// The master's entries stay installed while the media module runs.
	if_obj_entry addi[IF_OBJ_IFVP_SLOTS] = {};
	if_addi_scope scope(req, addi);
	if ((op == 1 || op == 2) && hdr != nullptr)
		if (int e = if_req_addi_prepare(hdr, "ifvp_request", addi, IF_OBJ_IFVP_SLOTS, scope))
			return e;
	uint8_t result = 0;
	int werr = 0;
	ifvp *vp = nullptr;
	(void)d->ifd_m.vpinfo(d, &vp, 0, arg, op, num, &result, &werr, 0);
	// A query fetches the path's counters from the engines first; a
	// backup taking over has no engines to ask yet. A path whose counters
	// cannot be had is not returned.
	if (vp != nullptr && op >= 4 && op <= 6 && d->ifd_m.vpstats != nullptr &&
	    !vlx_cap_p->is_backup_synced && d->ifd_m.vpstats(d, op, vp, 0) != 0)
		vp = nullptr;
	*out = vp;
	if (op == 3 || vp != nullptr)
		return 0;
	if (vlx_cap_p->is_lcc_master_mc && werr == EAGAIN && op != 1 && op != 2)
		return EAGAIN;
	kern_log(LOG_DEBUG, "ifvp_request: ifvp is NULL \n");
	return ENOENT;
}

} // namespace kernel

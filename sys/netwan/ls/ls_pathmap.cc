// Path maps of lsq PICs (ls_pathmap.h).

#include "netwan/ls/ls_pathmap.h"

#include "net/if_var.h"
#include "netwan/ls/ls_bundle.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

int lsq_qpaths = 7, lsq_rpaths = 20;

namespace {

bdl_pathmap **lsq_bdl_pathmap_list;
uint32_t pathmap_fpcs;
constexpr uint32_t ML_DEBUG_PATHS = 0x8000;
constexpr uint16_t IFD_LINK_MFR = 39;

bool
has_paths(const ifd *d)
{
	return d->ifd_pictype == 678 || d->ifd_pictype == 679 || d->ifd_pictype == 680;
}

// Paths past the map are never chosen, whatever the sysctls say.
int
limit(int n)
{
	return n < 0 ? 0 : n > LSQ_PM_MAXPATHS - 1 ? LSQ_PM_MAXPATHS - 1 : n;
}

bool
unit_ok(ifl *l, const char *fn)
{
	if (l == nullptr || l->ifl_ifd == nullptr) {
		kern_log(LOG_ERR, "%s: missing %s\n", fn, l == nullptr ? "ifl" : "ifd");
		return false;
	}
	return true;
}

// The unit's bundle id and the unit whose paths it shares (MFR bundle
// devices); false for an id past the map.
bool
bid_of(ifl *l, uint16_t *bid, ifl **partner)
{
	*bid = ls_bundle_bid(l);
	*partner = l->ifl_ifd->ifd_encaps == IFD_LINK_MFR ? if_pfe_lsq_check_ifl_path(l->ifl_ifd, l) :
	    nullptr;
	return *bid < LSQ_PM_BIDS;
}

} // namespace

int
if_pfe_lsq_sysctl_pathmap(sysctl_oid *, void *, int, sysctl_req *req)
{
	int v = 0;
	int error = sysctl_handle_int(nullptr, &v, 0, req);
	if (error == 0 && req->newptr != nullptr)
		if_pfe_lsq_show_pathmap(v);
	return error;
}

SYSCTL_DECL(_net_pfe);
SYSCTL_NODE(_net_pfe, OID_AUTO, lsq, CTLFLAG_RW, nullptr, "LSQ pathmap settings");
SYSCTL_INT(_net_pfe_lsq, OID_AUTO, qpaths, CTLFLAG_RW, &lsq_qpaths, 0, "");
SYSCTL_INT(_net_pfe_lsq, OID_AUTO, rpaths, CTLFLAG_RW, &lsq_rpaths, 0, "");
SYSCTL_PROC(_net_pfe_lsq, OID_AUTO, pathmap, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    if_pfe_lsq_sysctl_pathmap, "I", "Show pathmap");

int
lsq_pathmap_attach()
{
	if (lsq_bdl_pathmap_list != nullptr)
		return 0;
	lsq_bdl_pathmap_list = static_cast<bdl_pathmap **>(malloc(
	    size_t(vlx_router_max_fpc_slots) * 4 * sizeof(bdl_pathmap *), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (lsq_bdl_pathmap_list == nullptr)
		return ENOMEM;
	pathmap_fpcs = vlx_router_max_fpc_slots;
	return 0;
}

bdl_pathmap **
if_pfe_lsq_get_bdl_pathmap_list(uint32_t fpc, uint32_t pic)
{
	if (lsq_bdl_pathmap_list == nullptr || fpc >= pathmap_fpcs || pic >= 4)
		return nullptr;
	return &lsq_bdl_pathmap_list[fpc * 4 + pic];
}

bdl_pathmap *
if_pfe_lsq_get_pathmap(ifl *l, bool create)
{
	if (l == nullptr || l->ifl_ifd == nullptr)
		return nullptr;
	ifd *d = l->ifl_ifd;
	bdl_pathmap **slot = if_pfe_lsq_get_bdl_pathmap_list(d->ifd_fpc, d->ifd_picslot);
	if (slot == nullptr)
		return nullptr;
	if (*slot != nullptr || !create || !has_paths(d))
		return *slot;
	auto *pm = static_cast<bdl_pathmap *>(malloc(sizeof(bdl_pathmap), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (pm == nullptr) {
		kern_log(LOG_CRIT, "%s: No memory for pathmap allocation\n", d->ifd_name);
		return nullptr;
	}
	pm->pm_qpaths_cfg = lsq_qpaths;
	pm->pm_rpaths_cfg = lsq_rpaths;
	*slot = pm;
	return pm;
}

void
if_pfe_lsq_assign_pathid(bdl_pathmap *pm, int, uint8_t *qpath, uint8_t *rpath)
{
	if (*qpath != 0 || *rpath != 0)
		return;
	const int nq = limit(lsq_qpaths), nr = limit(lsq_rpaths);
	const int n = nq > nr ? nq : nr;
	uint8_t q = LSQ_PM_MAXPATHS - 1, r = LSQ_PM_MAXPATHS - 1;
	int32_t bq = 0x7fffffff, br = 0x7fffffff;
	for (int i = 1; i <= n; i++) {
		if (i <= nq && pm->pm_qweight[i] < bq) {
			q = uint8_t(i);
			bq = pm->pm_qweight[i];
		}
		if (i <= nr && pm->pm_rweight[i] < br) {
			r = uint8_t(i);
			br = pm->pm_rweight[i];
		}
	}
	*qpath = q;
	*rpath = r;
}

void
if_pfe_lsq_alloc_pathid(ifl *l, int weight, int replicated)
{
	static const char fn[] = "if_pfe_lsq_alloc_pathid";
	if (!unit_ok(l, fn))
		return;
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(l, true);
	uint16_t bid;
	ifl *partner;
	if (pm == nullptr || !bid_of(l, &bid, &partner))
		return;
	uint32_t from = l->ifl_unit;
	if (partner != nullptr) {
		pm->pm_qpath[bid] = if_pfe_lsq_get_qpath(partner);
		pm->pm_rpath[bid] = if_pfe_lsq_get_rpath(partner);
		from = partner->ifl_unit;
	} else {
		if (replicated >= 0) {
			pm->pm_qpath[bid] = uint8_t(limit(replicated & 0xff));
			pm->pm_rpath[bid] = uint8_t(limit(replicated >> 8 & 0xff));
			from = uint32_t(replicated);
		}
		if_pfe_lsq_assign_pathid(pm, weight, &pm->pm_qpath[bid], &pm->pm_rpath[bid]);
		pm->pm_qweight[pm->pm_qpath[bid]] += weight;
		pm->pm_rweight[pm->pm_rpath[bid]] += weight;
	}
	if (ml_debug(ML_DEBUG_PATHS))
		kern_log(LOG_ERR, "%s: %s.%u qid %d rid %d qwt %d rwt %d bid %d from %x\n", fn,
		    l->ifl_ifd->ifd_name, l->ifl_unit, pm->pm_qpath[bid], pm->pm_rpath[bid],
		    pm->pm_qweight[pm->pm_qpath[bid]], pm->pm_rweight[pm->pm_rpath[bid]], bid, from);
}

void
if_pfe_lsq_free_pathid(ifl *l, int weight)
{
	static const char fn[] = "if_pfe_lsq_free_pathid";
	if (l == nullptr || l->ifl_ifd == nullptr)
		return;
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(l, false);
	uint16_t bid;
	ifl *partner;
	if (pm == nullptr || !bid_of(l, &bid, &partner))
		return;
	const uint8_t q = pm->pm_qpath[bid], r = pm->pm_rpath[bid];
	if (partner == nullptr) {
		pm->pm_qweight[q] -= weight;
		pm->pm_rweight[r] -= weight;
	}
	if (ml_debug(ML_DEBUG_PATHS))
		kern_log(LOG_ERR, "%s: %s.%u qid %d rid %d qwt %d rwt %d bid %d free %s\n", fn,
		    l->ifl_ifd->ifd_name, l->ifl_unit, q, r, pm->pm_qweight[q], pm->pm_rweight[r], bid,
		    partner == nullptr ? "yes" : "no");
	pm->pm_qpath[bid] = 0;
	pm->pm_rpath[bid] = 0;
}

namespace {
uint8_t
path_of(ifl *l, const char *fn, bool q)
{
	if (!unit_ok(l, fn))
		return 0;
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(l, false);
	const uint16_t bid = ls_bundle_bid(l);
	if (pm == nullptr || bid >= LSQ_PM_BIDS)
		return 0;
	return q ? pm->pm_qpath[bid] : pm->pm_rpath[bid];
}
} // namespace

uint8_t
if_pfe_lsq_get_qpath(ifl *l)
{
	return path_of(l, "if_pfe_lsq_get_qpath", true);
}

uint8_t
if_pfe_lsq_get_rpath(ifl *l)
{
	return path_of(l, "if_pfe_lsq_get_rpath", false);
}

ifl *
if_pfe_lsq_check_ifl_path(ifd *d, ifl *l)
{
	for (patnode *n = patricia_find_next(&d->ifd_units, nullptr); n != nullptr;
	    n = patricia_find_next(&d->ifd_units, n)) {
		ifl *o = reinterpret_cast<ifl *>(n);
		if (o != l && if_pfe_lsq_get_qpath(o) != 0)
			return o;
	}
	return nullptr;
}

int
if_pfe_lsq_get_pathid_info(ifl *l, uint32_t out[3])
{
	if (l == nullptr || l->ifl_ifd == nullptr || !ls_porttype_lsq(l->ifl_ifd->ifd_type))
		return 0;
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(l, false);
	const uint16_t bid = ls_bundle_bid(l);
	if (pm == nullptr || bid >= LSQ_PM_BIDS)
		return 0;
	const uint8_t q = pm->pm_qpath[bid], r = pm->pm_rpath[bid];
	const uint32_t pid = q + 256u * r;
	if (ml_debug(ML_DEBUG_PATHS))
		kern_log(LOG_DEBUG, "%s: %s.%u qid %d rid %d qwt %d rwt %d bid %d pid 0x%x\n",
		    "if_pfe_lsq_get_pathid_info", l->ifl_ifd->ifd_name, l->ifl_unit, q, r,
		    pm->pm_qweight[q], pm->pm_rweight[r], bid, pid);
	out[0] = 4;
	out[1] = 10;
	out[2] = pid;
	return 1;
}

void
if_pfe_lsq_show_pathmap(int index)
{
	static const char fn[] = "if_pfe_lsq_show_pathmap";
	const uint32_t fpc = uint32_t(index) / 4, pic = uint32_t(index) % 4;
	if (index < 0 || fpc >= pathmap_fpcs) {
		printf("%s: invalid arg %d max_fpc_slot %d max_pic_slot %d\n", fn, index,
		    int(pathmap_fpcs), 4);
		return;
	}
	bdl_pathmap *pm = *if_pfe_lsq_get_bdl_pathmap_list(fpc, pic);
	if (pm == nullptr) {
		printf("%s: no pathmap for pic index %d\n", fn, index);
		return;
	}
	printf("Pathmap for PIC %d %d:\n", int(fpc), int(pic));
	for (int i = 0; i < LSQ_PM_MAXPATHS; i++)
		if (pm->pm_qweight[i] != 0 || pm->pm_rweight[i] != 0)
			printf("\t path %d: qwt %d rwt %d\n", i, pm->pm_qweight[i], pm->pm_rweight[i]);
	for (int b = 0; b < LSQ_PM_BIDS; b++)
		if (pm->pm_qpath[b] != 0 || pm->pm_rpath[b] != 0)
			printf("\t bid %d: qpathid %d rpathid %d\n", b, pm->pm_qpath[b], pm->pm_rpath[b]);
}

} // namespace kernel

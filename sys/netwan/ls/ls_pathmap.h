#pragma once
// Queue paths and r-paths of lsq PICs: each bundle on a PIC with paths
// goes on the path of least weight (bundles placed on it); the units of
// one MFR bundle device share their first unit's paths.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

inline constexpr int LSQ_PM_MAXPATHS = 31;
inline constexpr int MAX_LS_MFR_BUNDLE_PER_PIC = 1024;	// the largest bundle id of a PIC
inline constexpr int LSQ_PM_BIDS = MAX_LS_MFR_BUNDLE_PER_PIC + 1;

struct bdl_pathmap {
	int32_t pm_qpaths_cfg, pm_rpaths_cfg;	// the sysctls when made
	int32_t pm_qweight[LSQ_PM_MAXPATHS];
	int32_t pm_rweight[LSQ_PM_MAXPATHS];
	uint8_t pm_qpath[LSQ_PM_BIDS];
	uint8_t pm_rpath[LSQ_PM_BIDS];
};

extern int lsq_qpaths, lsq_rpaths;	// net.pfe.lsq.qpaths, rpaths

[[nodiscard]] int lsq_pathmap_attach();
bdl_pathmap **if_pfe_lsq_get_bdl_pathmap_list(uint32_t fpc, uint32_t pic);
bdl_pathmap *if_pfe_lsq_get_pathmap(ifl *l, bool create);
// The choice rule: ids already given stay.
void if_pfe_lsq_assign_pathid(bdl_pathmap *pm, int weight, uint8_t *qpath, uint8_t *rpath);
// replicated: a backup engine's path-id word (qpath | rpath << 8), or -1.
void if_pfe_lsq_alloc_pathid(ifl *l, int weight, int replicated = -1);
void if_pfe_lsq_free_pathid(ifl *l, int weight);
uint8_t if_pfe_lsq_get_qpath(ifl *l);
uint8_t if_pfe_lsq_get_rpath(ifl *l);
ifl *if_pfe_lsq_check_ifl_path(ifd *d, ifl *l);
// The (4, 10, qpath + 256 * rpath) triple of the unit's information: 1
// written, 0 none.
int if_pfe_lsq_get_pathid_info(ifl *l, uint32_t out[3]);
void if_pfe_lsq_show_pathmap(int index);
// net.pfe.lsq.pathmap: reads 0; a PIC index written prints its map.
struct sysctl_oid;
struct sysctl_req;
int if_pfe_lsq_sysctl_pathmap(sysctl_oid *oid, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel

#pragma once
// Devices of the extended link-services module: while net.pfe.lsx.enable
// is set, ml-, ls- and lsq- devices and MFR bundle devices (names with
// ':') are added here. The WAN device layer builds them; these adders
// then bind them to their PIC's extended bundle-id block (lsx_bid.h) and
// give them the module's driver, update, input and unit methods, chosen
// by device kind.

#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_ioctl_req.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

// The device kinds, the index into the method tables.
enum lsx_kind : int { LSX_KIND_ML = 0, LSX_KIND_LS = 1, LSX_KIND_LSQ = 2, LSX_KIND_MFR = 3 };
inline constexpr int LSX_KINDS = 4;
inline constexpr uint8_t LSX_IFD_LINK_MFR = 39;

using lsx_ifdupdate_fn = int (*)(ifd *d, pfe_peer *peer, int op);
using lsx_input_fn = int (*)(ifd *d, struct mbuf *m);
extern const if_pfe_driver *const if_pfe_lsx_driver[LSX_KINDS];
extern const lsx_ifdupdate_fn if_pfe_lsx_ifd_update[LSX_KINDS];
extern const lsx_input_fn if_pfe_lsx_ifd_iflinput[LSX_KINDS];

// The kind of a device by its port type (MFR bundle devices by name), or
// -1 for one these adders do not make.
int lsx_kind_of(const ifd *d);

// The creator of ml-, ls- and lsq- devices while the module is enabled:
// MFR bundle devices to if_pfe_lsx_mfr_ifd_add, the others to
// if_pfe_lsx_ifd_add_generic. 0, 22 (a bad request, or no PIC record for
// the device's slots: nothing is kept), 12, or the configuration's error.
[[nodiscard]] int if_pfe_lsx_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int if_pfe_lsx_ifd_add_generic(ifd *parent, int op, int namelen,
    const char *name, const void *rq, ifd **out);
[[nodiscard]] int if_pfe_lsx_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
inline constexpr auto &if_pfe_lsx_is_mfr_ifd = if_pfe_ls_is_mfr_ifd;

// The device method of the generic devices (MFR bundle devices have the
// MFR one, ls_mfr_ifd.h), by kind. Op 2 is the change below, 3 the delete
// (first, a device with trigger links raises their link defect); the
// other ops as every medium's over the WAN layer. After a change or an
// update of an lsq device the engines cannot be told of, its redundant
// device hears the family-delete event of that child.
extern const wan_ifd_change_fn if_pfe_lsx_ifd_config[LSX_KINDS];
[[nodiscard]] int if_pfe_lsx_ifdconfig(ifd *d, int op, const void *rq);
// The change: another port type is refused with 22 (logged), the rest is
// the WAN layer's.
[[nodiscard]] int if_pfe_lsx_ifdconfig_change(ifd *d, int op, const void *rq);
// The delete: 16 while units are left (logged); else the WAN layer's,
// whose delete of the PIC's device releases the PIC's block
// (if_pfe_ls_ifd_owner).
[[nodiscard]] int if_pfe_lsx_ifdconfig_delete(ifd *d);
// Engine updates are the link-services module's.
inline constexpr auto &if_pfe_lsx_ifdupdate = if_pfe_ls_mlppp_ifdupdate;
inline constexpr auto &if_pfe_ls_mfr_ifd_update = if_pfe_ls_mlppp_ifdupdate;

// Bundle units of the generic devices (and, as if_pfe_ls_mfr_ifl_config,
// of the MFR bundle devices): op 1 adds (units below the PIC's bundle
// limit, else 6), 2 changes, 3 deletes (56 while families are left); the
// ids come from the PIC's extended block. Other ops 0.
[[nodiscard]] int if_pfe_lsx_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The same for the bundle units of ls- and lsq- devices the extended
// module does not hold, their ids from the link-services PIC's block.
[[nodiscard]] int if_pfe_ls_mlppp_ifl_config(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int if_pfe_ls_mfr_ifl_config(ifd *d, ifl *l, int op, const void *rq, ifl **out);

// Walk callbacks: the unit's members follow it up or down.
inline constexpr auto &if_pfe_lsx_up = if_pfe_ml_up;
inline constexpr auto &if_pfe_lsx_down = if_pfe_ml_down;

} // namespace kernel

#pragma once
// MFR bundle devices of link-services PICs ("ls-1/2/0:5"): made by the
// WAN device layer, with the MFR bundle's own device configuration over
// that layer's.

#include "sys/types.h"

namespace kernel {

struct ifd;

// The creator of MFR bundle device names: the WAN layer's device with the
// method below. 0 or the WAN layer's error (nothing kept).
[[nodiscard]] int if_pfe_ls_mfr_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// What an MFR bundle device answers beyond the WAN layer's device, on
// either adder's devices: its units' per-peer update and information,
// and its output (the bundle's LMI over a member link).
void if_pfe_ls_mfr_ifd_methods(ifd *d);
// The device method: op 2 the change, 3 the delete; the other ops as every
// medium's over the WAN layer (if_wan_media_ifdconfig).
[[nodiscard]] int if_pfe_ls_mfr_ifd_config(ifd *d, int op, const void *rq);
// The change is the WAN layer's, whose option TLVs carry the bundle's
// options.
[[nodiscard]] int if_pfe_ls_mfr_ifdconfig_change(ifd *d, int op, const void *rq);
// The delete: the WAN layer's, which gives 16 while units are left (the
// members kept), else takes the members out and the device away.
[[nodiscard]] int if_pfe_ls_mfr_ifdconfig_delete(ifd *d);

// A member device of an MFR bundle (encapsulation 39) whose flags were
// oflags and are now the device's: when its down bits (0x3) changed, its
// link in the bundle follows them (mfr_bl_linkstate_ifd_change). Other
// devices, the link-services PICs' own among them, are left alone. flags
// are the flags the change asked for (traced only).
void if_pfe_ls_mfr_link_ifd_change(ifd *d, uint32_t flags, uint32_t oflags);

} // namespace kernel

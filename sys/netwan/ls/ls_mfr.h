#pragma once
// MFR bundles on link-services PICs: the bundle add and change requests
// with the device's MFR options, and the system's LIP magic number sent
// to every PIC that holds bundles.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

// The DLCI of an MFR bundle unit (0 without one).
uint16_t ls_mfr_dlci(const ifl *l);
// The bundle add (code 20, with the channel) or change (21, the internal
// fragmentation threshold when lower) of MFR bundle unit child of parent,
// queued or to one peer. 0, ENOENT without a record, or the request's
// error.
[[nodiscard]] int if_pfe_ls_mfr_sendmsg_bundle_child(ifl *parent, ifl *child, uint8_t code,
    pfe_peer *peer);
// The magic number queued on the device's record (code 24).
[[nodiscard]] int if_pfe_ls_mfr_set_magic_num(ifd *d, uint32_t magic);
// The new magic number to every PIC whose bundle tree holds a bundle, in
// slot order; the first error ends the walk.
int if_pfe_ls_mfr_change_magic_num(uint32_t magic);

} // namespace kernel

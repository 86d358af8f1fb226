#pragma once
// The controller media module: channelised ports' controller devices.

#include "net/if_var.h"

namespace kernel {

// Makes a controller from a device add request: EINVAL for a request
// without media record, a bad slot or a port type that is no controller;
// ENOMEM; or the configuration's error, with nothing left behind.
[[nodiscard]] int if_pfe_ctlr_ifd_add(ifd *existing, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// A controller's media record, or null for another device.
struct if_ctlr_media_rec;
if_ctlr_media_rec *if_pfe_ctlr_media_rec(ifd *d);
// The APS TLV of a device point change into a controller's SONET
// options (*change as the APS layer sets it); EINVAL for a controller
// without a SONET block; another device's is logged and refused with
// EOPNOTSUPP as before.
struct iftlv_hdr;
[[nodiscard]] int if_pfe_ctlr_aps_pointchange_tlv(ifd *d, const iftlv_hdr *tlv,
    uint32_t *change);
// Registers the eleven controller prefixes, starts the APS groups and
// gives the APS point change to the controllers.
[[nodiscard]] int if_pfe_ctlr_attach();

} // namespace kernel

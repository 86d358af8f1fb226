#pragma once
// The controller media module: channelised ports' controller devices.

#include "net/if_var.h"

namespace kernel {

// Makes a controller from a device add request: EINVAL for a request
// without media record, a bad slot or a port type that is no controller;
// ENOMEM; or the configuration's error, with nothing left behind.
[[nodiscard]] int if_pfe_ctlr_ifd_add(ifd *existing, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// The driver of controllers and of TDM devices with media blocks: a
// configuration TLV to the blocks, an engine's message to them, nothing
// for units.
struct if_tlv;
[[nodiscard]] int if_pfe_ctlr_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_ctlr_ifdstat_ipc(ifd *d, void *reply, int index);
int if_pfe_ctlr_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// Their one record; the channels below a controller (DS0, T1/E1, T3/E3)
// switch to it under their own names.
struct if_pfe_driver;
extern const if_pfe_driver if_pfe_ctlr_driver;
inline const if_pfe_driver &if_pfe_qds0_driver = if_pfe_ctlr_driver;
inline const if_pfe_driver &if_pfe_qds1_driver = if_pfe_ctlr_driver;
inline const if_pfe_driver &if_pfe_qds3_driver = if_pfe_ctlr_driver;
// Their device statistics: a round of questions when the published ones
// are stale (the chip and queue counters of a channel, each block's
// get-info, the device counters), then the blocks' statistics TLVs.
// -1 without context or buffer; 2 when the device went meanwhile; the
// questions' error; 35 when the round was already going.
struct if_stats_desc;
[[nodiscard]] int if_pfe_ctlr_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// Their statistics method: -1 for kinds past 3, nothing of a controller's
// own counters (kind 3), a unit's from the engines' sum.
[[nodiscard]] int if_pfe_ctlr_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// After a channel's device statistics were published (flag 0): its
// traffic counters rebuilt from its queues and, except on the T1/E1
// card (port types 91-95), from the block's totals. EINVAL for another
// flag or without context.
[[nodiscard]] int if_pfe_ctlr_misc_handler(ifd *d, int flag);
// A media device made as a channel of the controller parent (a device
// index; 0: none, nothing done): its place in the root (its address
// record carries the channel) and the step above after its statistics.
// EINVAL for a parent that is gone or a port type no channel has; the
// root's error.
[[nodiscard]] int if_pfe_ctlr_channel_setup(ifd *d, uint32_t parent);
[[nodiscard]] int if_pfe_ctlr_stats_correction(ifd *d);
// The APS TLV of a device point change into a controller's SONET
// options (*change as the APS layer sets it); EINVAL for a controller
// without a SONET block; another device's is logged and refused with
// EOPNOTSUPP as before.
struct iftlv_hdr;
[[nodiscard]] int if_pfe_ctlr_aps_pointchange_tlv(ifd *d, const iftlv_hdr *tlv,
    uint32_t *change);
// A controller's device information: its media blocks'.
int if_pfe_ctlr_devinfo(ifd *d, void *buf);
// The controllers' message block: no row of their own.
struct if_pfe_msg_entry;
extern const if_pfe_msg_entry if_pfe_ctlr_msg_block[];
// Registers the eleven controller prefixes, starts the APS groups and
// gives the APS point change to the controllers.
[[nodiscard]] int if_pfe_ctlr_attach();
// The device-add record of each controller prefix, in the order they are
// registered.
extern ifd_creator &ifd_add_if_pfe_ce1, &ifd_add_if_pfe_ct3, &ifd_add_if_pfe_coc1,
    &ifd_add_if_pfe_coc3, &ifd_add_if_pfe_coc12, &ifd_add_if_pfe_cstm1, &ifd_add_if_pfe_ct1,
    &ifd_add_if_pfe_cau4, &ifd_add_if_pfe_ce3, &ifd_add_if_pfe_br, &ifd_add_if_pfe_cstm4;

} // namespace kernel

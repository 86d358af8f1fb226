#pragma once
// vp- devices (port type 96), one per ATM virtual path made an interface
// of its own. This module owns the "vp-" prefix: it checks the add
// request, has the WAN device layer build the device (whose record holds
// the VP value and the statistics stamp) and gives it its methods: the
// device configuration and statistics, the one VP value set by point
// changes and sent as "VP set int16", the units (the WAN layer's), and
// the driver record that refuses everything else.

#include "sys/module.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfe_peer;
struct if_pointchange;
struct if_pfe_media;
struct if_pfe_driver;

constexpr uint16_t IF_MSG_VP_SET_INT16 = 168;
constexpr uint16_t VP_OPT_VALUE = 201;		// the option code of the VP value
constexpr uint16_t IFTLV_VP_VALUE = 182;	// point-change TLV carrying it
constexpr uint32_t VP_SPEED = 10000000, VP_MTU = 1518;
constexpr uint8_t VP_MEDIA_CLASS = 30, VP_ENCAPS = 62;

// The add request's media record for a vp- device: 0, or 22 (logged)
// for a port type other than 96.
[[nodiscard]] int if_pfe_vp_check(const if_pfe_media *m);
// The device's fixed speed and media class and its methods, on a device
// the WAN layer made (its media record in place).
void if_pfe_vp_setup(ifd *d);
struct if_pfe_ifd_config_req;
// The add's fixed values, before the request is applied: its media record
// copied into *copy with the MTU 1518 and media class 30 whatever it
// asked, and the device's flags with 0x13 (point-to-point, down) added
// unless this kernel is a replicated copy; the request's own flags then
// bring it up.
void if_pfe_vp_add_defaults(ifd *d, if_pfe_ifd_config_req *r, if_pfe_media *copy);
// The VP value of a vp- device, null for another device.
int16_t *if_pfe_vp_value(const ifd *d);
// The uptime tenths of a vp- device's last statistics round, null for
// another device.
uint32_t *if_pfe_vp_stat_stamp(const ifd *d);

// "VP set int16": 22 without a device or peer, 0 when not sent (device
// absent, peer needs no copy), 12, or the send's error.
[[nodiscard]] int if_msg_vp_set_int16(ifd *d, uint32_t code, int16_t value, pfe_peer *peer);
[[nodiscard]] int if_vp_ifdpointchange(ifd *d, const if_pointchange *rq);
// The full update to a peer that has the device's change bit 0x1 pending.
[[nodiscard]] int if_pfe_vp_ifdupdate(ifd *d, pfe_peer *peer, int op);
// The driver record: configuration TLVs and engine replies that reach
// it are refused (EINVAL); the engine-level unit method is the generic
// one.
struct if_tlv;
struct ifl;
struct iftlv_hdr;
struct if_pfe_msg_entry;
[[nodiscard]] int if_pfe_vp_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_vp_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_vp_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
[[nodiscard]] int if_pfe_vp_iflconfig(ifl *l, int op, const void *rq);
extern const if_pfe_driver if_pfe_vp_driver;
extern const if_pfe_msg_entry if_pfe_vp_msg_block[];
// A point-change TLV: 182 sets the VP value from its first 16-bit word
// (change bit 0x1 when it differs; EINVAL when shorter); -1 for another
// type, left to the generic handler.
[[nodiscard]] int if_vp_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change);

// The creator of "vp-" devices: 22 for a request without media record,
// an FPC slot past the router's, a PIC slot above 3 or a port type other
// than 96 (each logged); else the WAN layer's add (0, 12, its errors).
struct ifl_msg;
struct if_stats_desc;
struct ifd_creator;
[[nodiscard]] int if_pfe_vp_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
extern ifd_creator ifd_add_if_pfe_vp;
// The device configuration: add (1) refused (22), change (2), delete (3,
// EBUSY while units remain; the device is freed), 4 nothing; others 45.
[[nodiscard]] int if_pfe_vp_ifdconfig(ifd *d, int op, const void *rq);
// Statistics: kinds 0-2, and 3 on port type 96, answered here (a unit's
// by the generic unit statistics, the device's by if_pfe_vp_ifdstat);
// kind 3 on another port type by the generic traffic statistics; -1 for
// other kinds.
[[nodiscard]] int if_pfe_vp_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// The device's statistics TLVs: the engines asked afresh when stale
// (not for the kernel's own kind 1), then the counter blocks and queues
// and the address record written (get) or the counters' baseline taken
// (clear). -1 without statistics buffer.
[[nodiscard]] int if_pfe_vp_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// The units of a vp- device: the WAN layer's unit configuration.
[[nodiscard]] int vp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int wan_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Registers the prefix and the message block (once); the module's load.
int if_pfe_vp_attach();
extern const modeventhand_t if_pfe_vp_attach_modevent;

} // namespace kernel

#pragma once
// The T3/E3 module: its "t3-" and "e3-" creator and registration. A
// device add: EINVAL for a request without media record, a bad slot or
// a port type it does not serve; ENOMEM; the configuration's error;
// nothing left behind on failure.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_tlv;
struct if_pfe_context;
struct if_pfe_driver;
struct if_stats_desc;
struct ifd_creator;
struct pfe_peer;
struct ds3_parms;
struct e3_parms;

extern const ifd_create_fn if_pfe_ds3_ifd_add;
[[nodiscard]] int if_pfe_ds3_attach();
extern ifd_creator &ifd_add_if_pfe_ds3, &ifd_add_if_pfe_e3;

// The device method and engine-level unit method of the module.
[[nodiscard]] int if_pfe_ds3_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_ds3_iflconfig(ifl *l, int op, const void *rq);
// The option parsers (also the ATM layer's and a T3 channel's): DS3
// lists (26) and records (27), E3 lists (47) and records (48); unknown
// types and codes are logged and accepted. 0 or a queued command's error.
[[nodiscard]] int if_pfe_t3coc12_ifdconfig_tlv(ifd *d, ds3_parms *p, const if_tlv *tlv);
[[nodiscard]] int if_pfe_e3common_ifdconfig_tlv(ifd *d, e3_parms *p, const if_tlv *tlv);
// The drivers' parsers: the device's record (EINVAL without); an OC-12
// channel also takes its line's SONET TLVs (8, 9, 10, 177) and accepts
// 43-46 unused.
[[nodiscard]] int if_pfe_ds3_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_e3_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_coc12_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The engines' messages: the DS3 block's alarms and "DS3 get info"; an
// OC-12 channel's SONET alarms and replies to its line's block. EINVAL
// without the blocks.
int if_pfe_ds3_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_coc12_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_ds3_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
int if_pfe_coc12_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
extern const if_pfe_driver if_pfe_ds3_driver, if_pfe_e3_driver, if_pfe_coc12_driver;
// The device information: TLV 4 and the DS3 (27) or E3 (48) record; an
// OC-12 channel's line options (10) first and its APS state (177) last.
int if_pfe_ds3_devinfo(ifd *d, void *buf);
int if_pfe_e3_devinfo(ifd *d, void *buf);
int if_pfe_coc12_devinfo(ifd *d, void *buf);
// Every stored option to one engine in the DS3 or E3 order: 0 or the
// first error.
[[nodiscard]] int if_pfe_ds3_ifdupdate_tlvs(ifd *d, const ds3_parms *p, pfe_peer *peer);
[[nodiscard]] int if_pfe_e3_ifdupdate_tlvs(ifd *d, const e3_parms *p, pfe_peer *peer);
// The updates of an E3 and of an OC-12 channel (the line's SONET options
// first; no DLCI channels).
[[nodiscard]] int if_pfe_e3_ifdupdate(ifd *d, pfe_peer *peer, int op);
[[nodiscard]] int if_pfe_coc12_update(ifd *d, pfe_peer *peer, int op);
// An OC-12 channel's traffic counters from its queues and totals after
// each device statistics reply (flag 0; else EINVAL).
[[nodiscard]] int if_pfe_coc12ds3_stats_correction(ifd *d);
[[nodiscard]] int if_pfe_coc12ds3_misc_handler(ifd *d, int flag);
// Statistics: kinds 0 and 2, 3 for the queuing ports (41, 42; else the
// generic traffic statistics), all four for an OC-12 channel.
[[nodiscard]] int if_pfe_ds3e3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_coc12_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_ds3e3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_coc12_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// A queuing E3 port without parent is its own channel: its address
// record carries the port, and its counters follow its queues.
void if_pfe_non_channelized_ifd_setup(ifd *d, if_pfe_context *c, uint32_t port);

} // namespace kernel

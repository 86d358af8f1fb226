#pragma once
// The NxDS0 module: its "ds-" creator and registration. A device add:
// EINVAL for a request without media record, a bad slot or a port type
// it does not serve; ENOMEM; the configuration's error; nothing left
// behind on failure.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_tlv;
struct if_pfe_driver;
struct if_stats_desc;
struct ifd_creator;
struct pfe_peer;
struct ds0_parms;
struct if_ctlr_media_rec;

extern const ifd_create_fn if_pfe_nxds0_ifd_add;
[[nodiscard]] int if_pfe_nxds0_attach();
extern ifd_creator &ifd_add_if_pfe_ds0;

// The device and engine-level unit methods.
[[nodiscard]] int if_pfe_nxds0_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_nxds0_iflconfig(ifl *l, int op, const void *rq);
// The DS0 record: the option list (73) and whole record (74, EINVAL at
// another length); another type is logged and accepted. The byte of a
// code (null: none), and one stored option sent (EINVAL, logged, for a
// code without byte).
[[nodiscard]] int if_pfe_ds0_ifdconfig_tlv(ifd *d, ds0_parms *p, const if_tlv *tlv);
uint8_t *ds0_option_field(ds0_parms *p, uint32_t code);
[[nodiscard]] int if_pfe_nxds0_ifdupdate_ds0_parm(ifd *d, const ds0_parms *p, uint32_t code,
    pfe_peer *peer);
// The engines' messages to a bundle or channel: alarms to its T1/E1
// (and a T3 bundle's T3) block, the three get-info replies to theirs.
// EINVAL without a DS0 block.
int if_pfe_nxds0_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_nxds0_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
extern const if_pfe_driver if_pfe_nxds0_driver;
// A bundle's traffic counters from its channel block after each device
// statistics reply (EINVAL for another port type or flag).
[[nodiscard]] int if_pfe_ds0_stats_correction(ifd *d);
[[nodiscard]] int if_pfe_ct3nds0_misc_handler(ifd *d, int flag);
[[nodiscard]] int if_pfe_ce1nds0_misc_handler(ifd *d, int flag);
// Statistics: kinds 0 and 2, 3 for port types 33, 35 and 44.
[[nodiscard]] int if_pfe_nxds0_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_nxds0_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// A bundle's T1/E1 and T3 blocks made (op 1) or freed (op 3) in *rec:
// 0, ENOMEM with nothing made, EOPNOTSUPP for another op.
[[nodiscard]] int if_pfe_nxds0_add_delete_config_stats(if_ctlr_media_rec **rec, int op);

} // namespace kernel

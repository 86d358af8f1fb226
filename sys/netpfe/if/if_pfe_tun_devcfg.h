#pragma once
// What the lt and vt devices of a tunnel PIC share in their configuration
// from the routing socket: the fields an add request gives the device, the
// output queue's packet limit, and the change of a device.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "sys/types.h"

namespace kernel {

struct if_pfe_media;
struct ifdev_msg;

inline constexpr uint64_t IF_PFE_TUN_DEV_SPEED = 800000000ull;
inline constexpr uint32_t IF_PFE_TUN_DEV_QBYTES = 12500;

// The device's name, flags (the request's under mask, then extra), state
// word 3, speed (the default when the record gives none), slots, PIC type,
// presence, SNMP interface type (108 when the record says so, else 131),
// index and SNMP index.
void if_pfe_tun_dev_fill(ifd *d, int namelen, const char *name, const if_pfe_media *m,
    const ifdev_msg *msg, uint32_t mask, uint32_t extra, const if_pfe_tun_where &w);
// The output queue's packet limit: 41, or a quarter of the mbufs when
// there are few.
uint32_t if_pfe_tun_dev_qpackets();
// A device change (op 2): the option TLVs when the device has a media type
// (the engine layer told it starts), the MTU when mtu is given (a record
// without one: unlimited), the flags under mask and the SNMP index; the
// engine layer told of the change (always, or only with a media type) and
// the change reported. 0, or the error of the request, the TLVs or the
// start, with nothing of the change reported.
[[nodiscard]] int if_pfe_tun_dev_change(ifd *d, const void *rq, uint32_t mask, uint32_t *mtu,
    bool announce_always);
// The last steps of a device add, after the caller filled d: the cookie
// database, the attach, the engine layer told (op 1 with bits). A failure
// gives the error (the attach's, 12 for a negative one) with the cookie
// database gone again; the caller undoes its own part and frees d.
[[nodiscard]] int if_pfe_tun_dev_commit(ifd *d, int (*attach)(ifd *d, void *arg), void *arg,
    uint32_t bits);
// A device delete: the engine layer told (op 3), the cookie database
// released and the device detached; the caller frees its memory.
void if_pfe_tun_dev_remove(ifd *d);

} // namespace kernel

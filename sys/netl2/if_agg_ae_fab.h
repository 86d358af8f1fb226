#pragma once
// Fabric bundles (fab, device type 104): the bundle carries eight bytes of
// remote-chassis information that every forwarding engine is sent
// ("Fab set remote chassis info"). A change is queued on the device's
// ifstate record, so that each engine gets it once, in its own time.
// Runs under the network stack's global lock.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfe_peer;

// The message (its payload: the device index, the information bytes) and
// the substructure kind that queues it.
enum : uint16_t { IF_MSG_FAB_REMOTE_CHAS = 174, IF_MSG_FAB_REMOTE_CHAS_LEN = 12 };
enum : uint8_t { AE_FAB_INFO_LEN = 8, AE_SUBS_FAB_REMOTE = 23 };

// Queues the information for every engine: 0 (nothing without the
// device's ifstate record), ENOMEM without memory.
[[nodiscard]] int if_msg_fab_remote_chas_chg_request(ifd *bundle, const uint8_t *info);
// TLV 202: new information is stored, reported with change mask 0x10 and
// queued; the same bytes again change nothing. EINVAL for a short value.
[[nodiscard]] int ae_fab_tlv(ifd *bundle, const uint8_t *v, uint32_t len);
// The bundle device's update for one engine: what is queued for it goes
// out (a fabric device with flag 0x4000 queues its information again
// first). EINVAL for a device of another module.
[[nodiscard]] int if_pfe_ae_ifdupdate(ifd *d, pfe_peer *peer, int op);

} // namespace kernel

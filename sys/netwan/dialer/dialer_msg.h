#pragma once
// The dialer's IF-management messages: "Dialer set uint32" (subtype 153)
// gives the engines a unit's idle time-out, "Dialer get info" (160) asks
// them for the seconds before they disconnect the unit. Payloads are
// big-endian:
//   153: u32 ifl index, u32 key, u32 value
//   160: u32 ifl index, u16 statistics request id, u16 zero
//   160 reply: u32 ifl index, u16 request id, u16, u32 seconds
// The unit's statistics (levels 4 and 5) carry TLV 140, the larger of the
// kernel's and the engine's seconds to disconnect.

#include "sys/types.h"

namespace kernel {

struct dialer_options;
struct ifd;
struct ifl;
struct if_pfe_driver;
struct if_pfe_msg_entry;
struct if_stats_desc;
struct if_tlv;
struct ipc_msg_hdr;
struct pfe_peer;
struct pfestat_req;

enum : uint16_t { IF_MSG_DIALER_SET_UINT32 = 153, IF_MSG_DIALER_GET_INFO = 160 };
inline constexpr uint32_t IF_MSG_DIALER_SET_UINT32_LEN = 12;
inline constexpr uint32_t IF_MSG_DIALER_GET_INFO_LEN = 8;
inline constexpr uint32_t IF_MSG_DIALER_GET_INFO_REPLY_LEN = 12;
inline constexpr uint32_t DIALER_KEY_IDLE_TIMEOUT = 1;
inline constexpr uint16_t DL_TLV_TIME_TO_DISCONNECT = 140;

// The module's subtypes (registered at start-up) and its driver record.
extern const if_pfe_msg_entry dl_msg_block[];
extern const if_pfe_driver if_pfe_dl_driver;

// Subtype 153 to one peer when the device is on the engines and the peer
// takes it (0 otherwise); 12 without memory.
[[nodiscard]] int if_msg_ifl_dialer_set_uint32(ifl *l, uint32_t key, uint32_t value,
    pfe_peer *peer);
// The unit update towards a peer: key 1 with the unit's idle time-out
// (22 without a peer or a dialer unit). The multilink module's form takes
// the bundle's option block.
[[nodiscard]] int if_pfe_dl_iflupdate(ifl *l, int op, pfe_peer *peer);
[[nodiscard]] int if_pfe_dialer_ml_update(ifl *l, int op, pfe_peer *peer,
    const dialer_options *block);
// Subtype 160 to the engines holding the unit, the replies expected in
// req; the engine's seconds are zeroed until they answer.
[[nodiscard]] int if_msg_dialer_get_info(ifd *d, ifl *l, pfestat_req *req);
// An engine's unit statistics reply: a 160 reply of the request and unit
// it names stores its seconds; others are left alone (0). 22 for a short
// reply or one that names another unit.
int if_pfe_dl_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// A 160 reply (header in host order, payload as received) for unit l (a
// dialer unit or a multilink dialer bundle), from listener index: matched to
// the waiting request by its id; an answer of that request for l stores
// the engine's seconds (dialer_pfe_seconds) and is handed to the request.
// 0; 2 when no request waits for its id (nothing changed); 22 for a reply
// shorter than its layout or one that names another unit.
[[nodiscard]] int dialer_get_info_reply(ifl *l, ipc_msg_hdr *msg, int index);
// The larger of the kernel's and the engine's seconds to disconnect (a
// dialer unit's or a multilink dialer bundle's).
uint32_t dialer_time_to_disconnect(const ifl *l);
// One statistics round of unit l of d whose question ask (the engine's
// seconds, with the round's request id) goes out beside the unit's
// counters question: a round already pending is joined. 0, 2, 35, 60
// (what arrived is published) or the senders' error.
using dialer_ask_fn = int (*)(ifd *d, ifl *l, pfestat_req *req);
[[nodiscard]] int dialer_stats_round(ifd *d, ifl *l, dialer_ask_fn ask);
// A unit's statistics: one round asking for the engine's seconds and the
// unit's counters (2 and 35 returned, a time-out goes on); levels 4 and 5
// point at the counters and TLV 140. -1 for a unit that is no dialer's.
[[nodiscard]] int if_pfe_dl_iflstat(ifd *d, int op, ifl *l, if_stats_desc *desc);
// Device option TLVs: none is taken (22). Device statistics replies:
// nothing to do.
int if_pfe_dl_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_dl_ifdstat_ipc(ifd *d, void *reply, int index);

} // namespace kernel

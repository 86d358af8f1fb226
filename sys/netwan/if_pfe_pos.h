#pragma once
// Packet-over-SONET ports: "so-" devices of the POS port types. This
// module takes their add requests and hands them to the WAN device
// layer, which makes them and runs their encapsulation; this module adds
// what is the engines': the POS options beside the SONET ones, their
// messages, the statistics and device information with the SONET
// records, the full update, the down-link switch and the MTU rule of
// some PICs.

#include "netwan/if_pfe_sonet.h"
#include "sys/module.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_tlv;
struct if_pointchange;
struct if_pfe_driver;
struct if_stats_desc;
struct pfe_peer;
struct ifd_creator;
struct if_pfe_msg_entry;

enum : uint16_t {
	IF_MSG_POS_SET_UINT8 = 42, IF_MSG_POS_SET_BOOLEAN = 43, IF_MSG_POS_GET_INFO = 44,
};
enum : uint16_t { POS_TLV_OPTIONS = 14, POS_TLV_RECORD = 15, POS_TLV_BUNDLE = 71 };
constexpr uint32_t POS_MSG_SET_LEN = 16, POS_INFO_REPLY_LEN = 76;
constexpr uint32_t POS_DEVINFO_LEN = 312;

// One byte per option: 1, 5, 2, 3, 6, 4, 7 (booleans), 101, 103, 102,
// 104 (bytes).
struct pos_options {
	uint8_t po_bytes[11];
};
static_assert(sizeof(pos_options) == 11);
// The byte of a POS option, or null for a code that has none.
uint8_t *pos_option_field(pos_options *o, uint32_t option);

// The media option block and the private state, as the statistics and
// information TLVs carry them.
struct pos_media {
	pos_options pm_pos;
	uint8_t pm_reserved;
	sonet_options pm_sonet;
};
static_assert(sizeof(pos_media) == 232);
struct pos_state {
	uint32_t ps_info[2];		// the words of the last "POS get info" reply
	sonet_info ps_sonet;
	uint32_t ps_cur[18];		// nine u64 counters, the first seven from the reply
	uint32_t ps_base[18];		// and at the last clear
	sonet_stats ps_stats;
	sonet_stats ps_stats_base;
};
static_assert(sizeof(pos_state) == 4900);
static_assert(offsetof(pos_state, ps_cur) == 1676 && offsetof(pos_state, ps_stats) == 1820);
struct pos_device {
	pos_media pd_media;
	uint8_t pd_bundle;		// the SONET aggregate bundle's number
	pos_state pd_state;
	uint32_t pd_stat_time;		// uptime tenths of the last round
};

// The speed of a POS port type, 0 for a port type not served.
uint64_t if_pfe_pos_speed(uint16_t porttype);
// The statistics buffer of the port type's devices.
uint32_t if_pfe_pos_stat_buffer_len(uint16_t porttype);
// The POS part of a "so-" device made by the WAN layer, null for another.
pos_device *if_pfe_pos_of(const ifd *d);
// Installs the POS methods on a device that has its POS part; a channel
// (parent: its controller's index, else 0) takes its place in its root,
// a queuing port its DLCI channel map. EINVAL, ENOMEM or the root's
// error; the device's free undoes what was done.
[[nodiscard]] int if_pfe_pos_setup(ifd *d, uint32_t parent);
// The unit information of the queuing ports (port types 39 and 40): the
// WAN unit's own, then its DLCI's channel and scheduling items.
int if_pfe_dlci_chan_linfo(ifl *l, void *buf, int priv);
// After its first configuration: a channel whose controller (or ":0"
// sibling) keeps its families off across APS is made so too.
void if_pfe_pos_added(ifd *d);

extern const if_pfe_driver if_pfe_pos_driver;
[[nodiscard]] int if_pfe_pos_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_pos_ifdstat_ipc(ifd *d, void *msg, int index);
// Whether the MTU of a change request (mtu) is allowed on the device.
bool if_pfe_pos_valid_mtu(const ifd *d, uint32_t mtu);
[[nodiscard]] int if_pfe_pos_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_pos_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_pos_devinfo(ifd *d, void *buf);
[[nodiscard]] int if_pfe_pos_ifdupdate(ifd *d, pfe_peer *peer, int flags);
[[nodiscard]] int if_pfe_pos_update_parm(ifd *d, const pos_options *o, uint32_t option,
    pfe_peer *peer);
[[nodiscard]] int if_pfe_pos_down_link(ifd *d, pfe_peer *peer, int down, int);
[[nodiscard]] int if_pfe_pos_ifdpointchange(ifd *d, const if_pointchange *rq);
[[nodiscard]] int if_msg_pos_get_info(ifd *d, pfestat_req *req);
// The add of a "so-" device: the FPC and PIC slots of its name checked
// (EINVAL, logged), then the WAN layer's add; the POS part for the POS
// port types, traced once made. Other port types are the WAN layer's
// plain SONET-framed ports.
[[nodiscard]] int if_pfe_pos_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
struct if_pfe_ifd_config_req;
struct if_pfe_media;
// The add's values for a POS port, before the request is applied: a zero
// MTU in the request becomes 4474 (in *copy, the request's record left as
// it came) and the device's zero media class 6; unless this kernel is a replicated
// copy the device starts as 0x13 (point-to-point, down) and the request's
// flags get the two down bits.
void if_pfe_pos_add_defaults(ifd *d, if_pfe_ifd_config_req *r, if_pfe_media *copy);
// The device method: a change (op 2) with an MTU the PIC cannot carry is
// refused (EOPNOTSUPP, logged); add (1) is EINVAL; the rest is the WAN
// layer's.
[[nodiscard]] int if_pfe_pos_ifdconfig(ifd *d, int op, const void *rq);
// Units: the generic forwarding-state change and delete.
[[nodiscard]] int if_pfe_pos_iflconfig(ifl *l, int op, const void *rq);
// Unit replies carry nothing of POS: always 0.
int if_pfe_pos_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
extern ifd_creator ifd_add_if_pfe_pos;
extern const if_pfe_msg_entry if_pfe_pos_msg_block[];
// Registers the "so-" creator and the message block; a second call does
// nothing. 0 or the registration's error.
[[nodiscard]] int if_pfe_pos_attach();
// Load attaches; unload is refused (EINVAL), other events EOPNOTSUPP.
extern const modeventhand_t if_pfe_pos_modevent;

} // namespace kernel

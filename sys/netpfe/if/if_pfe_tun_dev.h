#pragma once
// The tunnel-services devices (GRE "gr-", IP-IP "ip-" and the other
// devices of a tunnel PIC) as the forwarding engines see them: their PFE
// context, made around each device request by the start and done calls
// of the creators, the devices' statistics and the tunnel-information
// question behind them, and the channel resynchronisation of one unit.

#include "netpfe/if/if_pfe_ifd.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifd_creator;
struct ifl;
struct mbuf;
struct if_stats_desc;
struct pfe_peer;
struct pfestat_req;

inline constexpr uint16_t IF_PFE_TUN_PORTTYPE = 13;
inline constexpr uint16_t IF_MSG_TUN_GET_INFO = 64;
inline constexpr uint32_t IF_MSG_TUN_GET_INFO_LEN = 12;
inline constexpr uint32_t IF_MSG_TUN_GET_INFO_REPLY_LEN = 12;
inline constexpr uint32_t IF_PFE_TUN_REPLY_BUF_LEN = 10172;
// The reply of a get: the FPC TLV, then (at a 4-byte boundary) the
// tunnel-information TLV.
inline constexpr uint32_t IF_PFE_TUN_STAT_TLV_LEN = 20;

// Where a device request puts the device: the creators read it from the
// device's name ("gr-F/P/N").
struct if_pfe_tun_where {
	uint32_t fpc, pic, port, channel;
};

// The tunnel device's context: the common head, then this module's part.
struct if_pfe_tun_ctx {
	if_pfe_context head;
	uint32_t info;		// tunnel-information word; its first byte from the engines
	uint8_t fpc[6];		// 1 << FPC slot, big-endian, in the first two bytes
	uint32_t stat_time;	// uptime tenths of the last answered round; 0 none
};

struct if_pfe_tun_errors_t {
	// By op: add, change, delete, other; and the last other op seen.
	uint32_t start[4], start_other_op;
	uint32_t done[4], done_other_op;
	uint32_t no_media, bad_porttype, bad_fpc, bad_pic, not_tunnel_pic, bad_channel,
	    start_nomem;
	uint32_t done_nomem, noctx_change, noctx_delete;
};
extern if_pfe_tun_errors_t if_pfe_tun_errors;
// A context taken by a start of an add and not yet used by its done.
extern if_pfe_tun_ctx *if_pfe_tun_memory;
extern const if_pfe_driver if_pfe_tun_driver;

// Before a device request: op 1 validates the device's place and takes a
// context (EINVAL, ENOMEM); ops 2 and 3 and others only count.
[[nodiscard]] int if_pfe_tun_ifd_start(int op, const if_pfe_media *m, const if_pfe_tun_where *w);
// After it: op 1 hangs the context off the new device and reports it with
// the change bits, op 2 reports the change, op 3 frees the context.
void if_pfe_tun_ifd_done(int op, ifd *d, uint32_t bits);
// The statistics method of tunnel-services devices.
[[nodiscard]] int if_pfe_tun_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_tun_ifdstat(ifd *d, int op, int, if_stats_desc *desc);
[[nodiscard]] int if_msg_tun_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_pfe_tun_ifdstat_ipc(ifd *d, void *reply, int index);
struct ifl_msg;
// The configuration TLVs of a unit request, for the tunnel units.
bool if_pfe_tun_msg_tlvs(const ifl_msg *msg, const uint8_t **data, uint32_t *len);
// Registers the device creators of every kind (once) and the units' TLV
// finder.
void if_pfe_tun_ifd_init(void *);
// The creators' records, by name prefix.
extern ifd_creator ifd_gre_add, ifd_ipip_add, ifd_pime_add, ifd_pimd_add, ifd_mt_add;
// The creator of every kind (op 1 only, else 45): the kind by the name's
// prefix, "xx-F/P/N" (22 otherwise), on a tunnel PIC (a port type, 22
// without); a failure leaves no device and no cookie database.
int if_pfe_tun_ifdconf(ifd *d, int op, int namelen, const char *name, const void *rq,
    ifd **out);
// Names a new device of a tunnel PIC and attaches it: the kind (by the
// name's prefix) gives its added flag bits, kind bytes and unit and
// family methods; the type stays 108 when set so, else 131. 22 for a
// name without "xx-" and more; otherwise the result of the attach.
int if_pfe_tun_attach(ifd *d, int namelen, const char *name, uint32_t flags, uint32_t bw_low,
    uint32_t bw_high);
inline constexpr auto mt_attach = if_pfe_tun_attach, pime_attach = if_pfe_tun_attach,
		      pimd_attach = if_pfe_tun_attach;
// The devices' own requests: 2 change (speed, flags, SNMP index; each
// change reported), 3 delete; others 45.
int if_pfe_tun_ifdconfig(ifd *d, int op, const void *rq);
// The forwarding-engine update of a device: its class of service.
int if_pfe_tun_ifd_update(ifd *d, pfe_peer *peer, int op);
// The device methods under each kind's names.
inline constexpr auto mt_ifdconf = if_pfe_tun_ifdconf, pime_ifdconf = if_pfe_tun_ifdconf,
		      pimd_ifdconf = if_pfe_tun_ifdconf, gre_ifdconf = if_pfe_tun_ifdconf,
		      ipip_ifdconf = if_pfe_tun_ifdconf;
inline constexpr auto mt_ifdconfig = if_pfe_tun_ifdconfig, pime_ifdconfig = if_pfe_tun_ifdconfig,
		      pimd_ifdconfig = if_pfe_tun_ifdconfig, gre_ifdconfig = if_pfe_tun_ifdconfig,
		      ipip_ifdconfig = if_pfe_tun_ifdconfig;
inline constexpr auto mt_ifd_update = if_pfe_tun_ifd_update,
		      pime_ifd_update = if_pfe_tun_ifd_update, pimd_ifd_update = if_pfe_tun_ifd_update,
		      gre_ifd_update = if_pfe_tun_ifd_update, ipip_ifd_update = if_pfe_tun_ifd_update;
// The channel messages of one tunnel unit again to one peer: the channel
// sent, 0 for none, -1 for a unit of another link type.
[[nodiscard]] int if_pfe_tunnel_resync_encaps_channel(ifl *l, pfe_peer *peer);
// The rewrite a host frame to a tunnel PIC's device takes, for the TTP
// output (*mp may be replaced): 50 (the packet freed) without a device;
// a logical-tunnel device's frame gets the PIC's rewrite, others none.
[[nodiscard]] int if_pfe_tun_append_rewrite_info(mbuf **mp, ifd *d);
// The two rewrite bytes of a frame to a port of a tunnel PIC of type 689
// to 692 (0x80, then the port << 3 | 0x80); other devices none. 55 (the
// packet freed, *mp null) when no room can be had.
[[nodiscard]] int ifd_pic_prepend_tunnel_rewrite(mbuf **mp, ifd *d);

} // namespace kernel

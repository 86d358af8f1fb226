#pragma once
// Frame relay as a device of the WAN media runs it: the device's DLCI
// tree, its LMI state and its place on the keepalive list, and what the
// units of the device keep beside their link address. The WAN device
// layer (netwan/if_wan.h) owns the records and calls in here; the
// families' bindings reach the tree through the WAN media's service.

#include "netwan/fr/fr_lmi.h"
#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ifqueue;
struct ifvc;

// Device flags of the LMI (ifd_ifflags) and the device's role
// (ifd_linkflags).
enum : uint32_t {
	FR_IFD_HARDDOWN = 0x1, FR_IFD_DOWN = 0x2, FR_IFD_LMIDOWN = 0x8,
	FR_IFD_KAOFF = 0x10000,	// the standby of an APS pair: no keepalives
};
enum : uint16_t { FR_LF_NOKA = 0x1, FR_LF_DCE = 0x8 };
// Unit flags this layer reads (ifl_flags).
enum : uint32_t {
	FR_IFL_HARDDOWN = 0x1, FR_IFL_DOWN = 0x2, FR_IFL_ADMINDOWN = 0x4, FR_IFL_LINKDOWN = 0x8,
	FR_IFL_P2P = 0x10, FR_IFL_NODLCI = 0x40, FR_IFL_INARP = 0x80, FR_IFL_CCCDOWN = IFF_CCCDOWN,
};

struct fr_dev {
	ifd *fd_ifd;
	fr_dlci *fd_tree;
	fr_ifd_state fd_lmi;
	uint32_t fd_unknown;	// frames for DLCIs no unit has
	uint8_t fd_alen;	// address length of the device's DLCIs, 0 none yet
	bool fd_listed;		// on the keepalive list
	fr_dev *fd_next, *fd_prev;
	uint32_t fd_expiry;	// uptime in tenths
	uint8_t fd_flags;	// FR_FD_*
};
// Some unit of the device is an MLFR member joined to its bundle.
constexpr uint8_t FR_FD_MLFR = 0x2;

// The device's record, or null for a device that is not frame relay.
fr_dev *fr_dev_of(const ifd *d);
// The unit's frame-relay record, or null.
fr_unit *fr_unit_of(const ifl *l);
// The device's LMI state, where its statistics are read and cleared;
// null for a device that is not frame relay.
fr_ifd_state *fr_lmi_state_of(const ifd *d);

// Point changes of frame-relay units and families: the engine-backed
// devices' own.
inline constexpr auto fr_iflpointchange = if_pfe_iflpointchange;
inline constexpr auto fr_iffpointchange = if_pfe_iffpointchange;

// 1 for a unit that is no aggregate's and whose device runs one of the
// frame-relay link encapsulations, else 0 (also for null).
int is_fr_ifl(const ifl *l);

// DLCI tree of a device, as units and bindings use it. hdlci is an
// address word (first byte in the low bits).
// On a backup engine the channel of a new DLCI is the one the master
// chose, from the routing-socket request being served.
[[nodiscard]] int fr_dlci_add(ifl *l, fr_dlci **out, uint32_t hdlci);
// The channel in a request's replicated unit information (0 without
// any): 0, or 22 when the request claims information that is missing or
// not a unit's.
struct net_request;
[[nodiscard]] int fr_set_dlci_chan_from_info(uint32_t *chan, const net_request *rq);
void fr_dlci_delete_node(ifl *l, uint32_t hdlci);
// The node of the unit's DLCI hdlci, which the caller knows is there
// (an assertion otherwise; null when assertions are off).
fr_dlci *dlci_node_from_dlci_tree(ifl *l, uint32_t hdlci);
// The device's channel context told (its queue-tree update) that the
// unit's own DLCI now serves a multilink member: 0, 22 when that DLCI is
// not in the device's tree, or the context's error.
[[nodiscard]] int fr_dlci_update_qtree_result(ifl *l);
ifl *fr_dlci_find(ifd *d, uint32_t hdlci, fr_dlci **out);
// sender(d, peer, node, 1) for every DLCI of the device in key order (a
// device's DLCI map sent again); the first non-zero result.
int fr_dlci_resync(ifd *d, pfe_peer *peer, fr_dlci_sender sender);
// The low 16 bits of the DLCI's channel (key form), 0xFFFF without it.
uint32_t fr_dlci_get_chan_key(ifd *d, uint32_t key);
// The unit's circuit whose DLCI number (FR_IFVC_BY_DLCI) or channel
// (FR_IFVC_BY_CHANNEL, the low 16 bits of the channel its device's
// channel context gave it) is value, searched in circuit order; null for
// none, for a unit that is not frame relay, or for another type (logged
// for each circuit visited).
enum : int { FR_IFVC_BY_DLCI = 0, FR_IFVC_BY_CHANNEL = 1 };
ifvc *fr_ifvc_get_from_channel(ifl *l, uint32_t value, int type);
// The low 16 bits of a frame-relay circuit's channel.
uint32_t fr_ifvc_chan(const ifvc *vc);
// The key the engines know the unit's circuit by: its channel where the
// device's channel table has entries, else its DLCI number.
uint32_t fr_ifvc_engine_key(const ifl *l, const ifvc *vc);
// A DLCI made active or inactive, with its unit's effects: the unit's
// active count, and its hard-down bit with the last DLCI gone inactive
// (unless it is cross-connect down) or the first come back.
void fr_set_dlci_flag_status(fr_dlci *n, bool active);
// Every DLCI of every unit of the device made active or inactive.
// The tree walk's step that sets a DLCI to *(bool *)active.
int fr_set_dlci_flag(void *active, fr_dlci *n);
void fr_set_all_dlcis(ifd *d, bool active);
// Locally sent traffic counted on the DLCI (bytes + 3 a frame), or on the
// device's unknown-DLCI counter.
void fr_incr_local_output_stats(ifd *d, uint32_t hdlci, uint32_t bytes, uint32_t packets);
// The device's circuit information method (ifd_methods::vcinfo): for
// circuit operations 1-3, 0; with a word, the DLCI address key it holds
// becomes the DLCI number (2-byte address form), 0; for op 0 with a
// circuit, the two 44-byte counter blocks of the reply (current,
// baseline: the engines' and the local counters summed), written into
// the output area message (an rts_ifvc_area) with their lengths in the
// message's first two part lengths, the bytes written returned, or
// without an area their size in words (0, 11 or 22); otherwise 0.
int fr_dlciinfo(ifvc *vc, uint8_t op, void *message, ifl *l, uint32_t *word, int type,
    const void *rq);
// The device's circuit statistics method (ifd_methods::vcstats): a get
// asks the engines; a clear (op 6) moves the local baseline up to the
// current local counters.
int if_pfe_fr_dlcistats(ifl *l, int op, ifvc *vc, uint8_t kind);
// A frame-relay device's state (its LMI with the default parameters),
// made when the device has none: 0 or 12; freed with the device (its
// circuit tree must be empty).
void fr_free_ifd_state(ifd *d);
[[nodiscard]] int fr_alloc_ifd_state(ifd *d);

// The multipoint-send hook of frame-relay devices (the WAN media's circuit
// notification): a DLCI of a multipoint unit that a static map added (op
// 1) or is taking away (op 2, queued as a delete) reaches the engines as
// the unit's multipoint entry (kind 5), its key the DLCI's channel where
// the device's channel context has an operation, else its DLCI number.
// The unit's DLCI must be in the tree. 0, or 12 without memory; other ops
// and a unit without an ifstate record: 0, nothing queued.
[[nodiscard]] int if_pfe_mpt_send_msg(ifl *l, uint32_t hdlci, int op);
// The entry's done callback: every client has seen it, so the DLCI (when
// it is still there) lets the next change make a new one.
void dlci_mpt_update_all_done(rts_ifstate_substruct *node, int op, int forced);

// Keepalives.
// The keepalive configuration method: the 8 bytes of keepalive data
// (null: defaults).
int fr_ka_config(ifd *d, void *unused, const uint8_t *data);
// The 8 bytes of the device's saved keepalive record, or null.
const uint8_t *fr_get_ka_data_from_ifd(const ifd *d);
// An APS point change: keepalives stop on the standby (keepalives-off
// flag), and start again, configured from the saved record, otherwise.
int fr_ka_onoff_on_aps(ifd *d);
// The keepalive reset of a device whose state changed (mods: 0x1 hard
// down changed, 0x2 down, 0x8 the counters cleared): its MLFR members
// told, the DTE history forgotten, LMI down lifted (result 0x2: the
// caller reports the device change) or, without keepalives on a user
// side, every DLCI active; 0x8 also zeroes the message counters, times
// and statistics.
enum : uint32_t { FR_KA_MOD_HARDDOWN = 0x1, FR_KA_MOD_DOWN = 0x2, FR_KA_MOD_CLEAR = 0x8 };
constexpr uint32_t FR_KA_RESULT_CHANGED = 0x2;
uint32_t fr_reset_ka(ifd *d, uint32_t mods);
// Without the DCE role and without keepalives: every DLCI active.
void fr_mark_dlci_up(ifd *d);
void fr_add_ifd_to_list(ifd *d);
void fr_remove_ifd_from_list(ifd *d);
// The device's keepalives stopped and its LMI state (sequences,
// histories, counters, statistics) dropped. The record itself stays: it
// also holds the device's DLCI tree.
void fr_disable_ka_for_ifd(ifd *d);
// Keepalives switched on again: the device's frame-relay record made
// when it has none (0 or 12) and, when it has units, the device put on
// the keepalive list (not while it is an APS standby).
[[nodiscard]] int fr_enable_ka_for_ifd(ifd *d);
// Runs every device due at now (tenths); arms the timer for the next.
void fr_keepalive_expire_timer(uint32_t now);
// Clock, random source and timer, replaceable by tests.
extern uint32_t (*fr_ka_clock)();
extern uint32_t (*fr_ka_random)();
extern void (*fr_ka_arm)(uint32_t tenths);
extern uint32_t fr_expire_time;
// The jittered interval in tenths of T seconds for random r.
uint32_t fr_ka_delay(uint8_t t, uint32_t r);
// The LMI procedures bound to a device.
fr_lmi_env fr_lmi_env_of(ifd *d);
// An asynchronous PVC status of a point-to-point unit's DLCI (DCE).
void fr_keepalive_spvc_status(ifl *l, bool active);

// Cross-connects. 1 for a cross-connect or translational cross-connect
// unit, else 0 (also for null).
int fr_ifl_is_ccc_tcc(const ifl *l);
// Sets (down) or clears the unit's cross-connect down state on the unit
// and its DLCI, tells the peer and reports the unit change; a unit
// without its DLCI only logs.
void fr_ifl_ccc_status_change(ifl *l, bool down);
// Registers the pair with the engine-interface core (start-up).
void fr_ccc_boot(void *);

// Input.
// The input method of frame-relay devices; consumes the frame. 0, 43,
// 50 or 55.
int fr_input(ifd *d, mbuf *m);
// The LMI queue (netisr 7) and its handler.
extern ifqueue fr_lmi_q;
void fr_recv_LMI(mbuf *m);
void fr_lmi_q_init();
// Inverse ARP (RFC 2390) on a unit: a request is answered with the unit's
// IPv4 address on the DLCI it came by (hdlci); a reply is checked and
// dropped: no address is ever learned from one.
void fr_arp(mbuf *m, ifl *l, uint32_t hdlci);

// What the input decides by the bytes after the address: the protocol
// and the header length to strip (address included).
enum fr_proto : uint8_t {
	FR_P_UNKNOWN, FR_P_IP, FR_P_IP6, FR_P_ISO, FR_P_ARP, FR_P_MPLS,
};
// Pure: the fuzz target and the tests call it. alen is the address
// length; len the bytes at p (address first).
fr_proto fr_classify(uint8_t encaps, const uint8_t *p, uint32_t len, uint32_t alen,
    uint32_t *hdrlen);

} // namespace kernel

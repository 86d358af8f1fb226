#pragma once
// The routing engine's ATM layer: the per-device state its circuit tree
// hangs from, the circuit node, the circuit parameter block configuration
// hands in, and the circuit operations. The ATM media module makes the
// device state (atm_ifd_attach) and installs its hooks; the layer opens
// and closes circuits on the card only through them.

#include "net/if_vc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct vpci_node;
struct atm_oam;
struct iff;

// Circuit-action hook operations.
enum : int {
	ATM_ADD_VC = 1, ATM_DELETE_VC, ATM_CHANGE_VC, ATM_GET_VCID, ATM_GET_VCINDEX,
	ATM_SEND_MPT_ADD, ATM_SEND_MPT_DEL, ATM_ADD_CRPORT, ATM_DELETE_CRPORT, ATM_ADD_CRVPI,
	ATM_DELETE_CRVPI, ATM_GET_KEY_FROM_COOKIE, ATM_OPEN_CRVPI, ATM_OPEN_CRPORT, ATM_OPEN_VC,
	ATM_CLOSE_VC, ATM_CLOSE_CRPORT, ATM_CLOSE_CRVPI,
};
// The card accepted a request; its reply is still to come.
constexpr int ATM_REPLY_PENDING = 9999;

using atm_vpci_action_fn = int (*)(ifl *l, ifd *d, uint32_t vpci, uint32_t *cookie,
    const uint8_t *params, vpci_node *n, int op);

enum : uint8_t { ATM_CAP_OAM = 0x01 };

// ATM device state.
struct aifd {
	ifd *aifd_ifd;
	aifd *aifd_next;		// every ATM device, for the lookups by ifd
	vpci_node *aifd_tree;		// circuits by key
	uint32_t aifd_availbw;		// bits per second circuits may subscribe
	uint64_t aifd_subscribedbw;
	uint8_t aifd_caps;		// ATM_CAP_*
	uint8_t aifd_gen;		// 0 first-generation card, 1 second
	uint8_t aifd_portopt;
	uint8_t aifd_portmode;		// high nibble: cell-relay and trunk modes
	uint8_t aifd_cbsize;
	uint16_t aifd_cbtimeout;
	uint16_t aifd_linkhdr;		// the device's link-header length
	uint16_t aifd_porttype;		// 12 OC-12; 11, 21, 22 OC-3, E3, T3
	atm_vpci_action_fn aifd_vpci_action;
	int (*aifd_ifl_down)(ifd *d, ifl *l, int down);
	int (*aifd_oam_output)(ifd *d, const uint8_t *rq, vpci_node *n);
	// Gives a first-generation circuit's VC index back once every engine
	// closed it.
	int (*aifd_clear_vcindex)(ifl *l, uint16_t index);
	// A backup applies the cookie the master's circuit has.
	int (*aifd_update_cookie)(ifl *l, uint32_t cookie, vpci_node *n);
	uint32_t aifd_unknown_vc;	// frames for a cookie that names no circuit
	uint64_t aifd_ierrors;		// frames dropped after they were counted
	uint32_t aifd_oam_novc;		// OAM cells for no circuit
	uint32_t aifd_oam_bad;		// OAM cells short, with a bad CRC-10 or function
	struct atmvp *aifd_vps;		// the device's virtual paths by VPI
};

constexpr bool
atm_trunk_mode(uint8_t portmode)
{
	return (portmode & 0xc0) != 0;
}

// The ATM state of a logical unit that the circuits and OAM use.
struct aifl {
	ifl *al_ifl;
	aifl *al_next;
	uint16_t al_upvcs;		// circuits counted up
	uint8_t al_cellmode;		// layer-2 circuit cell mode (4: port mode)
	uint8_t al_xckind;		// cross-connect kind of a cell-relay unit
	uint32_t al_pppstate;		// PPP-over-ATM state bits the parameters set
	uint32_t anhrw_data;		// the cookie the unit's circuit was opened with
	uint32_t al_txcookie;		// the unit's transmit cookie, big-endian
	uint32_t rxcookie;		// received frames find the circuit by it
	uint8_t anhrwlen;		// cookie header: 4, 8 on the second generation; 0 none
	uint8_t al_hdrvalid;		// AL_HDR_VALID: the card confirmed the circuit
	uint8_t al_cbsize;		// cell-bundle size, cell modes 2 and 4
	uint16_t al_cbtimeout;
	uint8_t *al_lladdr;		// copy of the request's address (ATM_LLADDR_MAX), or null
	uint8_t al_lladdr_len;		// the address bytes: 4, or more with a parameter block
	// The engines' counters of the unit (ATM_IFL_STATBLK_LEN bytes,
	// M_IFLOGICAL), made and filled by the media module, freed with it.
	uint8_t *al_pfestats;
};
constexpr uint32_t ATM_IFL_STATBLK_LEN = 208;
enum : uint8_t { AL_HDR_VALID = 0x01 };
// The address of a unit request: the VPCI (4 bytes, network order), then
// the circuit parameter block.
constexpr uint32_t ATM_LLADDR_MAX = 4 + 148;
// Cross-connect kinds of cell-relay units.
enum : uint8_t { ATM_XC_VP = 1, ATM_XC_VC, ATM_XC_TRUNK1, ATM_XC_PORT, ATM_XC_TRUNK2 };

// Node flags.
enum : uint16_t {
	VN_CLOSED = 0x0001, VN_UP = 0x0002, VN_INARP = 0x0004, VN_ILMI = 0x0008,
	VN_OAM = 0x0010, VN_SUBSCRIBED = 0x0020, VN_PASSIVE_OAM = 0x0080, VN_NOPTP = 0x0100,
	VN_CCC_DOWN = 0x0200, VN_COOKIE_OK = 0x0400, VN_COS = 0x0800, VN_TRUNK = 0x1000,
	VN_HOOK_DOWN = 0x2000, VN_COS8 = 0x4000,
};
constexpr uint8_t ATM_F4_CHAN = 0x04;

// Per-circuit OAM counters: a count and the seconds of the last event.
struct atm_oam_count {
	uint32_t n;
	uint32_t last;
};
struct atm_oam_stats {
	atm_oam_count lb_sent, lb_rcvd, ais_sent, ais_rcvd, rdi_sent, rdi_rcvd, other_rcvd;
};

// InATMARP counters, in the order circuit information reports them.
enum : int {
	INARP_ANSWERED, INARP_SENT, INARP_DISABLED, INARP_OP, INARP_NOFAMILY, INARP_SHORT,
	INARP_TYPE, INARP_ADDRLEN, INARP_SPARE, INARP_BUILDFAIL, INARP_LASTREPLY, INARP_LASTREQ,
	INARP_NCOUNTERS,
};

// A circuit's further counters from the per-VC replies, host order, in
// one M_IFSTAT block of the circuit's slot ATM_VC_XSTATS (the 44-byte
// engine block is the circuit's IFVC_PFE_CUR). The media module fills
// them; circuit information reports them.
constexpr uint32_t ATM_VC_QUEUES = 8;
struct atm_vc_xstats {
	uint64_t xs_traffic, xs_traffic_base;
	uint64_t xs_extra64[6];
	uint32_t xs_extra32[4];
	uint64_t xs_q[ATM_VC_QUEUES][4], xs_q_base[ATM_VC_QUEUES][4];
	uint64_t xs_q2[ATM_VC_QUEUES][6], xs_q2_base[ATM_VC_QUEUES][6];
};
static_assert(offsetof(atm_vc_xstats, xs_extra32) == 64 && offsetof(atm_vc_xstats, xs_q) == 80);
constexpr uint8_t ATM_VC_XSTATS = 4;

struct atm_pending;

struct vpci_node {
	ifvc vn_vc;			// the generic circuit first
	ifl *dn_ifl;
	uint32_t vn_cookie;
	uint32_t vn_vpci;		// VPI bits 16-27, VCI bits 0-15
	uint32_t vn_down_total;		// seconds down, summed at each up
	uint32_t vn_down_since;
	uint16_t vn_flags;		// VN_*
	uint8_t bt_bit;
	uint16_t vn_refcnt;
	vpci_node *bt_left, *bt_right;
	uint32_t bt_key;		// dn_key
	uint32_t vn_sustained;		// subscribed bits per second, 0 none
	uint16_t vn_ifvc_index;
	uint8_t vn_chan_flag;
	uint8_t vn_hdrlen;		// output cookie header: 4 or 8
	uint8_t vn_fmtid;		// second generation: the circuit's format id
	uint32_t vn_cookie2;		// second generation: the cookie low word, big-endian
	uint8_t *vn_traffic;		// copy of the parameter block, or null
	atm_oam *oam;
	atm_oam_stats vn_oamstats;
	uint32_t vn_inarp[INARP_NCOUNTERS];
	uint64_t vn_media[2];
	atm_pending *vn_pending;
	// The multipoint entry travelling to the engines, or null.
	struct rts_ifstate_substruct *vn_mpt;
	// The next circuit on its virtual path's list (second generation).
	vpci_node *vn_vpnext;
};
static_assert(offsetof(vpci_node, vn_vc) == 0);

// The circuit parameter block: 148 bytes, host order.
constexpr uint32_t VINFO_LEN = 148;
enum : uint32_t {
	VINFO_FLAGS = 0, VINFO_WEIGHT = 2, VINFO_HPQ_FULL = 5, VINFO_HPQ = 6, VINFO_CBSIZE = 7,
	VINFO_CBTIMEOUT = 8, VINFO_TRUNKBW = 12, VINFO_EPD = 16, VINFO_EPD_PLP1 = 20,
	VINFO_PEAK = 24, VINFO_SUSTAIN = 28, VINFO_BURST = 32, VINFO_SHAPE4 = 36, VINFO_CBR = 40,
	VINFO_CLASS = 41,
	VINFO_OAM_PERIOD = 44, VINFO_OAM_UP = 46, VINFO_OAM_DOWN = 47, VINFO_PPPKA = 48,
	VINFO_COSQ = 52,
};
static_assert(VINFO_COSQ + 8 * 12 == VINFO_LEN);
// A class-of-service queue entry: flags, RED profile, weight, the early
// packet discard thresholds.
constexpr uint32_t VINFO_Q_LEN = 12;
constexpr uint32_t VQ_FLAGS = 0, VQ_RED = 1, VQ_WEIGHT = 2, VQ_EPD = 4, VQ_EPD_PLP1 = 8;
enum : uint8_t { VQ_HAS_RED = 0x01, VQ_SCALED = 0x02, VQ_HAS_PLP1 = 0x08 };
enum : uint16_t {
	VI_INARP = 0x0001, VI_ILMI = 0x0002, VI_PASSIVE = 0x0004, VI_VPXC = 0x0008,
	VI_WEIGHT = 0x0010, VI_COS = 0x0020, VI_PPP20 = 0x0040, VI_PPP40 = 0x0080, VI_PPPKA_PARMS = 0x0100,
	VI_PPPKA = 0x0200, VI_TRUNK1 = 0x0400, VI_CELL08 = 0x0800, VI_TRUNK2 = 0x1000,
	VI_EPD_PLP1 = 0x2000, VI_CELL10 = 0x4000, VI_COS8 = 0x8000,
};
constexpr bool
vinfo_trunk(const uint8_t *p)
{
	return (p[VINFO_FLAGS] | p[VINFO_FLAGS + 1] << 8) & (VI_TRUNK1 | VI_TRUNK2);
}

inline uint16_t
vinfo_u16(const uint8_t *p, uint32_t off)
{
	return uint16_t(p[off] | p[off + 1] << 8);
}
inline uint32_t
vinfo_u32(const uint8_t *p, uint32_t off)
{
	return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 |
	    uint32_t(p[off + 3]) << 24;
}

// Unit encapsulations the layer tells apart.
enum : uint8_t {
	ATMU_SNAP = 2, ATMU_NLPID_LLC = 3, ATMU_VCMUX = 4, ATMU_PPP_VCMUX = 6, ATMU_PPP_LLC = 7,
	ATMU_CCC = 9, ATMU_NLPID = 26, ATMU_CELL_RELAY = 32, ATMU_TCC = 35, ATMU_ETHER = 41,
	ATMU_CCC43 = 43, ATMU_VPLS = 53, ATMU_PPP_MLLLC = 55, ATMU_CCC56 = 56, ATMU_PPPOE = 61,
};
constexpr bool
atmu_ppp(uint8_t e)
{
	return e == ATMU_PPP_VCMUX || e == ATMU_PPP_LLC || e == ATMU_PPP_MLLLC;
}

constexpr uint32_t ATM_ILMI_UNIT = 32767;

// The tree key of a cookie.
constexpr uint32_t
atm_key_from(const aifd *a, uint32_t cookie)
{
	return a->aifd_gen ? cookie >> 16 : cookie & 0xffff0000;
}

// Device and unit state. The first device's attach also gives the
// routing socket the ATM layer's filler of circuit identities.
aifd *atm_ifd_attach(ifd *d, uint8_t gen);
void atm_ifd_detach(ifd *d);
aifd *atm_ifd(const ifd *d);
aifl *atm_ifl_attach(ifl *l);
void atm_ifl_detach(ifl *l);
aifl *atm_ifl(const ifl *l);

// The ATM part of a deleted circuit's identity: false for a circuit of a
// device without ATM state (no node of this layer).
struct rts_ifvc_del_ident;
bool atm_vc_del_ident(const ifvc *vc, rts_ifvc_del_ident *id);

// Circuits.
[[nodiscard]] int atm_vpci_add(ifl *l, vpci_node **out, uint32_t vpci_net, uint32_t *cookie,
    const uint8_t *params);
void atm_vpci_delete(ifl *l, uint32_t cookie);
ifl *atm_vpci_find(ifd *d, uint32_t cookie, uint32_t *cookie_out, vpci_node **node, int want);
vpci_node *vpci_node_from_vpci_tree(ifl *l, uint32_t cookie);
vpci_node *atm_get_vcinode(ifl *l, uint32_t vpci);
[[nodiscard]] int atm_add_vci_to_ifd(ifl *l, vpci_node *n, uint32_t vpci, uint32_t *cookie);
vpci_node *atm_delete_vci_from_ifd(ifl *l, uint32_t cookie);
void atm_incr_local_output_stats(ifl *l, uint32_t cookie, uint32_t bytes, uint32_t packets);
void atm_vpci_walk();
extern ifd *atm_walk_ifd;

// Counters of a unit and a circuit (input bytes and packets, or output).
void atm_count_input(ifl *l, vpci_node *n, int64_t bytes, int64_t packets);
void atm_count_output(ifl *l, vpci_node *n, uint32_t bytes, uint32_t packets);

// The virtual-path layer's answers; without it circuits belong to no
// path and every path counts as up.
struct atm_vp_ops {
	bool (*findvci)(ifd *d, uint32_t vpci);
	void (*add_vc)(ifd *d, vpci_node *n);
	void (*delete_vc)(ifd *d, vpci_node *n);
	int (*vp_status)(ifd *d, uint16_t vpi);		// 1 up, 0 down, -1 no such path
};
extern const atm_vp_ops *atm_vp;

// Cell-relay cross-connects: the whole port, or one path (VPCI in
// network order). Add: 0, the hook's error, or -1 without hook or node;
// delete: the hook's result (0 when the card is not asked), -1 without
// hook.
[[nodiscard]] int atm_crport_add(ifl *l, uint32_t *cookie);
[[nodiscard]] int atm_crvpi_add(ifl *l, vpci_node **out, uint32_t vpci_net, uint32_t *cookie,
    const uint8_t *params);
int atm_crport_delete(ifl *l, uint32_t *cookie);
int atm_crvpi_delete(ifl *l, uint32_t vpci_net, uint32_t *cookie);
// New parameters (a 148-byte block) for the open circuit of the unit's
// cookie (VPCI in network order): ENODEV without hook or for a circuit of
// another VPCI, EINVAL for no circuit or another shaping class, the
// OAM start's error, ENOMEM, or the card's answer to the re-shaping. The
// block is stored even when the card refuses it.
[[nodiscard]] int atm_vpci_info_change(ifl *l, uint32_t cookie, uint32_t vpci_net,
    const uint8_t *params);
// A block over the stored one, whose queues keep their computed
// thresholds when the new one has queues.
void atm_copy_vci_info(const uint8_t *params, uint8_t *stored);
// Every shaped circuit of a first-generation device re-shaped on the card
// (the hook the E3 line calls when its shaping options change).
void atm_vpci_reconfigure_shaping(ifd *d);
// A new second-generation circuit on a path that is administratively
// down starts with its F5 state down.
void atm_set_ifvc_state(ifd *d, uint16_t vpi, vpci_node *n);

// The ILMI circuit of the ILMI/F4 unit: opened (0 also when the unit's
// parameter block does not ask for it or its path layer holds the VPCI;
// 1 without a parameter block; else the circuit add's or the card's
// error) and closed (1 when the unit holds none, else the card's answer).
[[nodiscard]] int atm_ilmivc_add(ifl *l);
int atm_ilmivc_delete(ifl *l);
// The ILMI/F4 unit's add (a unit the ordinary way, then the F4 circuit
// of every path; a failure of those takes the unit again) and delete
// (its ILMI circuit, the F4 circuits, then the unit): 0 or an errno.
struct ifl_msg;
[[nodiscard]] int atm_f4ilmi_ifl_add(ifd *d, ifl **out, const ifl_msg *msg);
[[nodiscard]] int atm_f4ilmi_ifl_delete(ifd *d, ifl *l);
// A second-generation ILMI/F4 unit's change (its new address record):
// the VPCI stays (EINVAL), the ILMI flag of the parameter block opens or
// closes the ILMI circuit. 0 or EINVAL.
[[nodiscard]] int atm_f4ilmi_ifl_change(ifd *d, ifl *l, const uint8_t *addr, uint32_t len);

// The unit methods of ATM devices: unit requests (1 add, 2 change,
// 3 delete), family requests (46 for a family ATM does not carry) and
// family information.
[[nodiscard]] int atm_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int atm_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
int atm_iffinfo(int op, iff *f, void *buf, int arg);
// Encapsulations 9, 32, 35, 43, 53 and 56: the unit relays circuits.
bool atm_ifl_is_ccc_tcc_vpls(const ifl *l);
// A cross-connect's CCC-down state set (1) or cleared (0), reported once
// per change.
void atm_ifl_ccc_status_change(ifd *d, ifl *l, int set);
// Registers the pair above with the engine-interface core (start-up).
void atm_ccc_boot(void *);
// The unit's circuit cookie: the receive cookie on the second generation,
// the channel cookie on the first.
uint32_t atm_ifl_cookie(const ifl *l);
// A unit of one circuit, whose cookie is the unit's: point-to-point, or
// (but the ILMI unit) Ethernet or VPLS over ATM by unit or device.
bool atm_ifl_cookie_unit(const ifl *l);
// A unit's replication slots a backup finds its circuit by: the VC index,
// the transmit cookie and whether it is valid.
constexpr uint32_t ATM_OBJ_VCINDEX = 2, ATM_OBJ_TXCOOKIE = 5, ATM_OBJ_COOKIE_OK = 6;
// On a backup, the replication entries of the request being served (what
// the master assigned, by slot), or null: a unit request's (IF_OBJ_IFL_SLOTS
// entries) or, with path set, only a path request's (IF_OBJ_IFVP_SLOTS:
// the ATMVP_OBJ_* slots of atm_vp.h).
struct if_obj_entry;
const if_obj_entry *atm_replica_entries(bool path = false);
// A circuit's replication entry of its OAM state.
constexpr uint32_t ATM_OBJ_OAM_STATE = 7;
// The master's OAM state of the circuit a circuit request being served
// carries in its one entry, 0 without.
uint8_t atm_replica_vc_oam_state();
// The unit's cookie header as the families' link headers lead with it
// (the media block the families read): taken from the circuit once its
// cookie is final, and withdrawn while the circuit is closed.
void atm_ifl_header_set(ifl *l, const vpci_node *n);
void atm_ifl_header_clear(ifl *l);
// What a backup learns of the master's circuit: its node flags and the
// OAM state of its replication record.
struct atm_master_vc {
	uint16_t mv_flags;
	uint8_t mv_oam_state;
};
// On a backup: the circuit opened or closed as the master's is, its OAM
// state replayed when the up bits differ, the master's flags taken. 0.
int atm_vcconfig(ifl *l, vpci_node *n, int op, const atm_master_vc *m);
// The request flags a unit takes.
constexpr uint32_t ATM_IFL_FLAGS = 0x191cacd6, ATM_IFL_FLAGS_REPLICA = 0x197cbcdf;
enum : uint32_t {
	ATM_IFL_LINKDOWN = 0x1, ATM_IFL_ADMINDOWN = 0x2, ATM_IFL_P2P = 0x10,
	ATM_IFL_MULTI = 0x40, ATM_IFL_CCC_DOWN = 0x1000,
};

} // namespace kernel

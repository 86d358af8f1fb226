#pragma once
// The virtual paths of an ATM device: one record per configured VPI with
// its optional shaping and F4 OAM parameters, the list of the device's
// circuits on it, and its up bit, which F5 OAM consults before it runs on
// those circuits. Configuration arrives through the device's path method
// (atm_vpinfo); the engines take each path's open from its ifstate
// record. Changed only under the network stack's lock.

#include "net/if_vc.h"
#include "netwan/atm/atm_var.h"

namespace kernel {

// Path flags: the F4 OAM status and the configured bits.
enum : uint16_t {
	ATMVP_UP = 0x01, ATMVP_OAM = 0x02, ATMVP_SHAPED = 0x04, ATMVP_PASSIVE = 0x10,
	ATMVP_NOF4 = 0x20, ATMVP_NOF4_2 = 0x40,
};
constexpr uint32_t ATMVP_OAM_LEN = 4, ATMVP_SHAPE_LEN = 20;
// The shaping record as configured: rates, burst, auxiliary word, peak
// limit, shaping kind.
enum : uint32_t {
	VPSH_PCR = 0, VPSH_SCR = 4, VPSH_MBS = 8, VPSH_AUX = 12, VPSH_PCRL = 16, VPSH_TOS = 17,
};

// What a backup keeps of the master's F4 circuit from a path request
// that came before the device's ILMI/F4 unit, until that circuit is made:
// its channel, its cookie and whether the card confirmed it, its OAM state
// and the path's status (the request's up bit).
struct atmvp_repl {
	uint32_t channel;
	uint32_t cookie;
	uint32_t cookie_ok;
	uint32_t oam_state;
	uint16_t status;
};
static_assert(sizeof(atmvp_repl) == 20 && offsetof(atmvp_repl, status) == 16);
// The message type of path requests, and the slots of their replication
// entries (the master's F4 circuit).
constexpr uint8_t ATMVP_REQ_TYPE = 46;
enum : uint32_t {
	ATMVP_OBJ_CHANNEL = 0, ATMVP_OBJ_COOKIE_OK = 1, ATMVP_OBJ_COOKIE = 2, ATMVP_OBJ_OAM_STATE = 3,
};

struct atmvp {
	ifvp vp_head;			// device, VPI, flags, ifstate record
	atmvp *vp_next;			// the device's next path, higher VPI
	uint32_t vcicnt;		// circuits on avpi_vcilist
	vpci_node *avpi_vcilist;	// newest first, linked by vn_vpnext
	uint8_t vp_oam[ATMVP_OAM_LEN];	// with ATMVP_OAM or ATMVP_PASSIVE
	uint8_t vp_shape[ATMVP_SHAPE_LEN];	// with ATMVP_SHAPED
	// The path's end-to-end F4 circuit (VCI 4) on the device's ILMI/F4
	// unit, or null; its OAM decides the path's up bit.
	vpci_node *vp_f4;
	uint32_t vp_f4_present;
	// The path's counters: the OAM counter area (ATMVP_OAM_STATS_LEN) and
	// the engines' traffic block with its copy at the last clear (both
	// ATMVP_STATS_LEN, M_IFSTAT, made on first use; freed with the path).
	uint8_t vp_oam_stats[56];
	uint8_t *vp_stats;
	uint8_t *vp_stats_base;
	// On a backup only, from the path's arrival to its F4 circuit's
	// creation (M_DEVBUF; freed with the path).
	atmvp_repl *vp_repl;
};
constexpr uint32_t ATMVP_OAM_STATS_LEN = 56, ATMVP_STATS_LEN = 44;
static_assert(sizeof(atmvp::vp_oam_stats) == ATMVP_OAM_STATS_LEN);
// The VPI of the device's special path: no F4 circuit, no statistics.
constexpr uint16_t ATMVP_SPECIAL = 4096;
constexpr uint32_t ATM_F4_VCI = 4;

atmvp *atmvp_get(ifd *d, uint16_t vpi);
// The path after vpi (the first with vpi 0xffff... none: null).
atmvp *atmvp_getnext(ifd *d, uint32_t vpi);
// A circuit of the key's VPI and VCI on its path, or false.
bool atmvp_findvci(ifd *d, uint32_t key);
// A second-generation circuit onto and off its path's list: 0, or EINVAL
// (logged) without the path.
int atmvp_add_vc(ifd *d, vpci_node *n);
int atmvp_delete_vc(ifd *d, vpci_node *n);

// The path operations atm_vpconfig dispatches to; the same errors.
[[nodiscard]] int atmvp_add(ifd *d, const ifvp_rq *rq, uint16_t vpi, atmvp **out);
[[nodiscard]] int atmvp_change(ifd *d, const ifvp_rq *rq, uint16_t vpi, atmvp **out);
[[nodiscard]] int atmvp_delete(ifd *d, uint16_t vpi);
// Path queries: 4 get, 5 get-next, 6 find; the special path counts only
// for flag 2. 0 with the path in *out, or ENOENT.
[[nodiscard]] int atmvp_request(ifd *d, int op, uint32_t vpi, int flag, atmvp **out);

// The path's F4 circuit on the ILMI/F4 unit: created (0 as well when the
// path takes none or the unit is down; else the circuit add's or the
// card's error, nothing left behind), deleted, and given the path's new
// OAM parameters (ENOENT without circuit).
[[nodiscard]] int atm_add_f4_vci(ifd *d, ifl *unit, atmvp *vp);
void atm_delete_f4_vci(ifd *d, ifl *unit, atmvp *vp);
[[nodiscard]] int atm_change_f4_vci(ifd *d, ifl *unit, atmvp *vp);
// The ILMI/F4 unit arrived: every path but the special one gets its F4
// circuit (the first failure but EEXIST is returned, the circuits made
// so far kept for the caller to undo). It leaves: every F4 circuit goes.
[[nodiscard]] int atm_vp_f4_attach_all(ifd *d, ifl *unit);
void atm_vp_f4_detach_all(ifd *d, ifl *unit);
// On a backup: the master's F4 circuit of the path request being served
// kept for later (status: the request's up bit): 0, or ENOMEM with the
// path as it was.
[[nodiscard]] int atmvp_repl_keep(atmvp *vp, uint16_t status);
// The master's side: the path's F4 circuit as a backup opens and follows
// it, in the entries of kind IF_OBJ_IFL at the ATMVP_OBJ_* slots of e
// (IF_OBJ_IFVP_SLOTS): channel, cookie-ok flag, cookie and, with an OAM
// block, OAM state. Returns how many (0 without F4 circuit, 3 or 4).
struct if_obj_entry;
uint32_t atmvp_repl_entries(const atmvp *vp, if_obj_entry *e);
// The bytes of those entries when the message goes to a backup (the
// routing-engine peer is served), else 0; and their copy into the
// message's object-index item that the generic code made that room for.
struct ifvp_msg;
uint32_t atmvp_repl_len(const atmvp *vp);
void atmvp_repl_attach(const atmvp *vp, ifvp_msg *msg);
// On a backup: the master's path status (the request's up bit) differs
// from the path's, so the master's OAM state (the request's entry, idle
// without) is replayed on the path's F4 circuit.
void atm_handle_vp_state_change(atmvp *vp, ifd *d, ifl *unit, const ifvp_rq *rq);
// Whether the path's F4 circuit runs loopback.
bool atm_oamf4_loopback_effective(const atmvp *vp);

// Path requests (1 add, 2 change, 3 delete) with the request's attribute
// word, shaping and OAM parameters: 0, EEXIST (a VPI already added),
// ENODEV (no such path), EINVAL (active and passive OAM both, another
// operation), ENOMEM. The path's ifstate record follows.
[[nodiscard]] int atm_vpconfig(ifd *d, int op, const ifvp_rq *rq, uint16_t vpi, atmvp **out);
// The device's path method: requests 1-3 to atm_vpconfig (the error in
// *error), 4 and 6 find, 5 the next path; the path in *out. With reply
// set it instead fills the path message arg (ifvp_msg) of path *out, the
// last argument being the message's request flag (atmvp_msg_fill), and
// its replication entries for a backup; with reply set and no message it
// returns the bytes of those entries (atmvp_repl_len). Else 0.
int atm_vpinfo(ifd *d, ifvp **out, int reply, void *arg, int op, uint32_t num,
    uint8_t *result, int *error, int flag);
// The path's part of its routing-socket message: shaping and OAM
// parameters when configured; unless flag is set (reports) the F4
// circuit's OAM counters (with F4 OAM) and the engines' counters with
// their baseline, zeros before the first reply.
struct ifvp_msg;
void atmvp_msg_fill(const atmvp *vp, ifvp_msg *msg, int flag);
// A clear of the path's counters: the OAM area zeroed, the traffic block
// (zeros without one) copied into the baseline. 0, or ENOMEM with nothing
// changed.
[[nodiscard]] int atmvp_stats_clear(atmvp *vp);
// Every path of the device gone (its delete).
void atm_vp_free_all(ifd *d);
// The layer's answers to the circuit tree (atm_vp of atm_var.h), set when
// the first ATM device attaches. A device that configured no path runs
// its circuits without paths, every path counting as up.
extern const atm_vp_ops *const atm_vp_layer;

} // namespace kernel

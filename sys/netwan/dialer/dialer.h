#pragma once
// Dialer units: the one unit of a "dl" device (port type 68) carries PPP
// or Cisco HDLC over a subordinate device that is connected on demand.
// The unit keeps its option block, its dial state and its activity
// filter state; PPP runs on it while the subordinate link is up, guarded
// by a negotiation timer. Interesting traffic (an outgoing packet that a
// family's dial-on-demand filter matches) asks for a connection, and the
// 5-second idle timer withdraws the request after the unit's idle time.
// The kernel never dials itself: it announces the unit and the daemons
// and the engines act on what the unit's information reports.

#include "net/if_dialer.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

constexpr uint16_t DIALER_PORTTYPE = 68;
// The device TLV that names a subordinate's owner dialer and the call
// direction (the modem's and the ISDN channels').
constexpr uint16_t IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T = 141;
MALLOC_DECLARE(M_DIALERFLTLIST);
constexpr uint16_t ML_DIALER_PORTTYPE = 51;

// The dialer option block: the value of unit TLV 139 and reported back
// unchanged in the unit's information. Host byte order.
struct dialer_options {
	uint8_t opaque[257];		// stored and reported only
	char subordinate_name[61];	// full device name, NUL-terminated
	uint8_t subordinate_name_len;	// 0: no subordinate
	uint8_t pad;
	uint32_t idle_timeout;		// seconds; 0 never hang up
	uint32_t redial_delay;		// seconds
};
static_assert(sizeof(dialer_options) == 328);
static_assert(offsetof(dialer_options, subordinate_name) == 257);
static_assert(offsetof(dialer_options, subordinate_name_len) == 318);
static_assert(offsetof(dialer_options, idle_timeout) == 320);
static_assert(offsetof(dialer_options, redial_delay) == 324);

enum : uint32_t {
	DL_CONNECTING = 0x1,	// the PPP timer is armed
	DL_DISCONNECTING = 0x2,	// PPP is being torn down
};

// The unit's link-address record (a PPP one, 18 bytes).
constexpr uint32_t DL_LLADDR_LEN = 18;
constexpr uint8_t DL_LLADDR_PPP = 23;

// What a dialer unit keeps beside its PPP record (owned by the unit's
// medium record, M_IFLOGICAL).
struct dialer_ifl {
	dialer_options dl_options;
	callout dl_ppp_timer;
	uint32_t dl_connected;		// PPP runs on the unit
	uint32_t dl_chan_added;		// its channel is set up on the subordinate
	uint32_t dl_flags;		// DL_*
	dialer_filter_state dl_filter;
	uint32_t dl_pfe_time_to_disconnect;
	uint16_t dl_ppp_opts;		// option flags mirrored from the link address
	uint8_t dl_lladdr[DL_LLADDR_LEN];
	uint32_t dl_stat_tlv[2];	// the seconds-to-disconnect TLV of its statistics
};

// The dialer record of a unit of a "dl" device, null for any other.
dialer_ifl *dialer_ifl_of(const ifl *l);

// Predicates the PPP code and the media ask.
bool is_ifl_dialer(const ifl *l);
bool is_dialer(const ifl *l);
dialer_options *if_get_dialer_options(const ifl *l);
// The subordinate device the options name (null: none, absent, or a
// dialer device, which is never a subordinate), and with out its unit 0
// (null first).
ifd *if_dl_get_subordinate(const ifl *l, ifl **out);
bool is_dialer_connecting(const ifl *l);
bool is_dialer_disconnecting(const ifl *l);
bool is_dialer_transitioning(const ifl *l);
uint32_t dialer_connected_word(const ifl *l);

// The unit configuration of a dialer device (op 1 add, 2 change, 3
// delete): 22 for a bad link address or encapsulation (every op), 17 for
// a second unit, 12 without memory, 56 while families remain, 45 for
// another op. A failed add leaves nothing behind.
[[nodiscard]] int dialer_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// PPP on the unit once its subordinate link is up, and its end.
void dialer_start_ppp(ifl *l);
void dialer_stop_ppp(ifl *l);
// The PPP timer's expiry (its argument the ifl index).
void dialer_ppp_timeout_handler(void *index);
// The unit's hard-down and down marks cleared, and its families' down
// marks, each change announced.
void dialer_clear_down_marks(ifl *l);
// The timer's seconds for a unit: the timeout, + 3 with option flag 0x20,
// + 3 with a PAP block.
uint32_t dialer_ppp_seconds(const ifl *l);
extern int dialer_ppp_timeout;	// net.link.dialer.dialer_ppp_timeout
// Arms (seconds > 0) a dialer timer to run the expiry with the unit's
// index, or stops it.
void dialer_timer_arm(callout *c, uint32_t ifl_index, uint32_t seconds);
// Arms (seconds > 0) or stops the unit's PPP timer; tests replace it.
extern void (*dialer_ppp_arm)(dialer_ifl *u, uint32_t ifl_index, uint32_t seconds);

// The activity filter: the filter state of a unit, the monitor list of
// watched units and its 5-second idle timer.
struct dflt_entry {
	tailq_entry<dflt_entry> de_link;
	uint32_t de_ifl_index;
};
using dflt_list = tailq_head<dflt_entry, &dflt_entry::de_link>;
extern dflt_list ifl_dflt_active_list;
extern bool dflt_timer_running;
constexpr uint32_t DFLT_TICK = 5;	// seconds between idle passes
// Arms the idle timer's callout; tests run the handler by hand.
extern void (*dflt_idle_arm)();

dialer_filter_state *dflt_filter_of(const ifl *l);
dflt_entry *dflt_find_ifl_in_list(uint32_t ifl_index);
dflt_entry *dflt_list_add(uint32_t ifl_index);
void dflt_list_remove(uint32_t ifl_index);
void dflt_idle_timeout_handler(void *);
// Caller codes: 1 the engine, 2 the kernel; events 1 connect, 2
// disconnect. Always 0.
enum : int { DFLT_CALLER_PFE = 1, DFLT_CALLER_KERNEL = 2 };
enum : int { DFLT_EV_CONNECT = 1, DFLT_EV_DISCONNECT = 2 };
int dflt_link_state_handler(int event, int caller, uint32_t ifl_index);
uint32_t dflt_get_time_to_disconnect(const ifl *l);
// 2 without a dial-on-demand filter on any family, else 1 while a
// connection is asked for, 0 when not.
int dflt_get_interesting_info(const ifl *l);
// The filter state reset to idle, and a family marked seen.
void dflt_reset_idle(dialer_filter_state *st);
void dflt_mark_family(dialer_filter_state *st, int af);
// Every family with a dial-on-demand filter: the first puts the unit on
// the monitor list with both connect requests and announces it; each is
// marked seen. Whether any had one.
bool dflt_monitor_families(ifl *l);
// Off the monitor list, idle, both connect requests withdrawn.
void dflt_unmonitor(ifl *l);

// The unit flags a dialer's or a subordinate's unit request may set.
uint32_t dialer_ifl_config_mask();

// The unit configuration of subordinate devices (ISDN B channels, the
// modem): op 1 adds the one unit 0 (17 for a second, 22 for another
// number, 12 without memory) and sets up the owning dialer's channel on
// it, 2 changes it, 3 takes the channel down and deletes it (56 while
// families remain); other ops 0.
[[nodiscard]] int subifd_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);

// The multilink dialer block of a bundle unit on a multilink dialer
// device (port type 51): its dial state, the timer that waits for the
// bundle's first member link, its option block and its activity filter.
// Made zeroed with the bundle unit and freed with it (dialer_ml.cc); the
// unit is a dialer while it has one.
enum : uint8_t {
	ML_DL_TIMER = 0x1,		// the bundle timer is armed
	ML_DL_DISCONNECTING = 0x2,
};
struct ml_dialer_block {
	uint32_t connected;
	uint8_t flags;			// ML_DL_*
	callout timer;
	dialer_options options;
	dialer_filter_state filter;
	// Seconds to disconnect as the engines last answered the bundle's
	// statistics question; zeroed as each question goes out.
	uint32_t pfe_time_to_disconnect;
	// Our own linkage of the blocks, by bundle unit index.
	ml_dialer_block *mdb_next;
	uint32_t mdb_ifl_index;
};
static_assert(offsetof(ml_dialer_block, flags) == 4);
static_assert(offsetof(ml_dialer_block, options) == 8 + sizeof(callout));
static_assert(offsetof(ml_dialer_block, filter) == 8 + sizeof(callout) + sizeof(dialer_options));

// The block of a port-type-51 bundle unit, or null (no block, another
// port type).
ml_dialer_block *ml_dialer_block_of(const ifl *bundle);
// A zeroed block with its filter idle, not yet bound to a unit; null
// without memory. Bound to the unit once it exists, or freed.
ml_dialer_block *ml_dialer_block_alloc();
void ml_dialer_block_bind(ml_dialer_block *b, uint32_t ifl_index);
void ml_dialer_block_free(ml_dialer_block *b);
// The bundle unit's block gone with it: its timer stopped, the unit off
// the monitor list.
void ml_dialer_block_detach(uint32_t ifl_index);
// Where the engines' seconds to disconnect of a dialer unit or a
// multilink dialer bundle are kept; null for any other unit.
uint32_t *dialer_pfe_seconds(const ifl *l);
// Arms (seconds > 0) or stops the block's timer; tests replace it.
extern void (*dialer_ml_arm)(ml_dialer_block *b, uint32_t ifl_index, uint32_t seconds);

// Op 1: the multilink dialer is connected and its families with a
// dial-on-demand filter watched; op 2: disconnected, off the monitor
// list, its down marks cleared.
void dialer_ml_set_reset_state(ifl *bundle, int op);
// Arms the bundle timer once a subordinate channel came up and the
// bundle has no member link yet, for dialer_multilink_wait(sub) seconds.
void dialer_check_set_multilink_timeout(ifl *bundle, ifd *sub);
// The PPP options of a subordinate device (bits of its PPP configuration
// word, ifd_cfgword) that each give its negotiation 3 s more.
inline constexpr uint32_t DIALER_SUB_PPP_OPT_A = 0x20, DIALER_SUB_PPP_OPT_B = 0x1000;
// The bundle's wait for its first member over subordinate sub: the PPP
// time-out, + 3 s for each of those options sub has.
uint32_t dialer_multilink_wait(const ifd *sub);
// Gives up a multilink dialer whose bundle has no member link: reset,
// and a disconnect (bundle op 17) sent towards the engines.
void dialer_check_reset_multilink_timeout(ifl *bundle);
// Whether the bundle has a member link, and a member-link index taken.
bool dialer_ml_link_present(const ifl *bundle);
bool dialer_ml_lindex_taken(const ifl *bundle);

// A PPP unit's layer 1 ready (bit 0x1) or not: 22 for a null unit; a
// unit without PPP record is left alone.
[[nodiscard]] int uppp_ifl_set_l1ready(ifl *l, int ready);

// Installs the dialer's hooks into the interface model and the filter
// paths (start-up; once).
void dialer_attach();

} // namespace kernel

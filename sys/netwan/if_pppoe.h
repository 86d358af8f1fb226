#pragma once
// PPPoE (RFC 2516) as the kernel carries it. Discovery: the frames
// (ethertype 0x8863) received on any Ethernet unit wait on the PPPoE
// queue for the PPPoE daemon, which reads them, with the unit they came
// by, on raw interface sockets of protocol 1, and sends its own through
// them. Sessions: units of pp0, each riding on an Ethernet or ATM unit;
// their frames (ethertype 0x8864) lose the carrier's and the session's
// headers here and go to the synchronous PPP input, and sessions that
// carry no traffic are ended by a one-second idle check.

#include "net/netisr.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct socket;

// The queue's packet limit; its byte limit is 1000 times that.
constexpr int PPPOE_Q_MAXLEN = 200;
extern int pppoeqmaxlen;
extern ifqueue pppoe_intrq;
extern int pppoe_max_intr_pkts;		// frames a netisr run hands up

void pppoe_init();
// A discovery frame (its Ethernet header first, hdrlen bytes) received on
// unit l; consumes it. 0.
int pppoe_control_input(ifl *l, mbuf *m, int hdrlen);
// Netisr 20: the queued frames to the daemon's sockets.
void pppoeintr(mbuf *unused);
// The daemon's discovery frame (a whole Ethernet frame) out of the unit
// its packet header's second word names: 0; 55 for a null packet or no
// room for the carrier's header, 2 for no such unit, 50 for a device
// without output. Always consumes the packet.
[[nodiscard]] int pppoe_proto_output(mbuf *m);
int pppoe_rawif_output(mbuf *m, socket *so);

// The session record of a pp0 unit (M_IFLOGICAL, zeroed). The session
// id, the concentrator's MAC and the carrying unit are in the unit's
// medium record (wan_unit).
struct pppoe_session {
	uint32_t ps_idle_timeout;	// seconds; 0 no idle check
	uint8_t ps_mode;		// 1: server
	uint8_t ps_rwlen;		// the session header's length (no PPP protocol)
	uint8_t ps_lenoff;		// where its length field lies
	uint32_t ps_up;			// established, with a header
	uint32_t ps_ppp_running;
	uint16_t ps_mru;		// configured, 0 none
	uint32_t ps_ifl_index;
	// The idle check.
	uint64_t ps_last_count;		// packets in + out - to_re at the last check
	uint32_t ps_to_re;		// frames handed to this engine
	uint8_t ps_idle_state;		// PPPOE_IDLE_*
	uint16_t ps_idle_time;		// seconds without traffic
	uint32_t ps_on_list;
	uint32_t ps_last_tick;		// pppoe_timer_count at the last check
	tailq_entry<pppoe_session> ps_link;
};
enum : uint8_t {
	PPPOE_IDLE_ENGINE = 0x1,	// the engine saw traffic
	PPPOE_IDLE_KERNEL = 0x2,	// this check saw traffic
	PPPOE_IDLE_REPORTED = 0x4,
};
constexpr uint32_t PPPOE_MAX_MRU = 1492;

// The session record of a pp0 unit, null for any other unit.
pppoe_session *pppoe_session_of(const ifl *l);
// The unit carrying the session, null when it is gone.
ifl *pppoe_uintf_find_unit(const ifl *l);

// What carries a session's frames and the session they must belong to.
struct pppoe_carrier {
	bool atm;		// ATM unit (RFC 2684 bridged): VC header, LLC/SNAP
	uint8_t vchdr;		// ATM: the VC header's length
	uint16_t session;
};
// The decode of a session frame: the bytes up to the PPP protocol and the
// PPP frame's length (the PPPoE length field).
enum pppoe_verdict : uint8_t {
	PPPOE_OK,
	PPPOE_SHORT,		// too short for its headers
	PPPOE_BAD_LLC,		// ATM: not bridged Ethernet
	PPPOE_NOT_SESSION,	// another ethertype
	PPPOE_BAD_HEADER,	// version, type, code, session or length wrong
};
struct pppoe_frame {
	uint32_t hdrlen;
	uint32_t ppplen;
};
// The headers of a frame of len bytes lie in its first PPPOE_HEADS bytes
// (a VC header, bridged LLC, a tagged Ethernet header and the session
// header): p holds at least those of them the frame has. Pure: the tests
// and the fuzz targets call it.
constexpr uint32_t PPPOE_HEADS = 8 + 10 + 18 + 6;
pppoe_verdict pppoe_session_decode(const pppoe_carrier &c, const uint8_t *p, uint32_t len,
    pppoe_frame *out);

// The pp0 device's input: a session frame whose packet header's first
// word is its session unit's index, to the synchronous PPP input. 0, or
// 55 when the PPP queue is full; always consumes the frame.
int pppoe_input(ifd *d, mbuf *m);

// A PPP frame the kernel sends on session unit l (its protocol first)
// behind the session's header with its length field set: the frame, or
// null (the frame freed) without a session or a buffer.
mbuf *pppoe_frame_header(ifl *l, mbuf *m);

// The MRU the session offers: 1492 without a carrier or a header; the
// configured MRU of a server session when below the carrier's MTU; else
// the carrier's MTU less the header and two, at most 1492.
uint32_t pppoe_get_mru(ifl *l);

// The idle list (units by index) and its one-second check.
extern tailq_head<pppoe_session, &pppoe_session::ps_link> ifl_pppoe_active_list;
extern uint32_t pppoe_total_node_count;
extern uint32_t pppoe_next_index;
extern uint32_t pppoe_timer_count;
extern bool pppoe_timer_running;
void pppoe_add_to_list(uint32_t index);
void pppoe_remove_from_list(uint32_t index);
// The engine update's view of a session unit: on or off the idle check by
// its time-out and state; its time-out; false without a session.
bool pppoe_idle_sync(ifl *l, uint32_t *idle_timeout);
void pppoe_idle_timeout_handler(void *);
void pppoe_check_stats(ifl *l, pppoe_session *s);
// Activity bits of a listed unit: type 3 sets them, type 4 clears them;
// with both clear a running session ends. 0; 22 for another type, 2 for
// a unit not listed. The engines' reports carry bit 0.
int pppoe_link_state_handler(uint32_t type, int bits, uint32_t index);
// Arms the check's callout (tests run it by hand).
extern void (*pppoe_idle_arm)(bool on);

// The pp0 device's unit configuration (op 1 add, 2 change, 3 delete).
[[nodiscard]] int pppoe_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// A session's end: PPP stopped and its records released from the check.
void pppoe_ifl_cleanup(ifl *l);
// The unit carrying sessions is deleted: they lose their carrier (a
// server session on a platform of product type 20 ends, its id reset).
void pppoe_delete_uifl(ifl *uifl);
constexpr uint8_t PPPOE_UIFL_ENCAPS = 62;	// an Ethernet unit carrying sessions
// The keepalives of a session unit not yet up: the
// options {u16 interval, u8 up count, u8 down count}, null the defaults.
void pppoe_ka_config_sess_down(ifl *l, const uint8_t *opts);

} // namespace kernel

#pragma once
// The dial-up modem device "umd0" (port type 98): a transport (today the
// USB modem's serial port) carries the modem's byte stream; the kernel
// drives the modem with Hayes AT commands, dials and answers for the
// dialer that owns it, and carries the dialer's PPP in the asynchronous
// HDLC-like framing of RFC 1662 once the call is up.
//
// Lock order: md_mtx (recursive: the dial-out poller holds it across an
// attempt whose failure hangs up) before the output-queue and receive-
// queue mutexes. Configuration, point changes and daemon commands run
// under the network stack's global lock; the transport's callbacks and
// the timers take md_mtx for every write and for the receive state.

#include "net/netisr.h"
#include "net/rts_log_limit.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/callout.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct if_pointchange;
struct iftlv_hdr;
struct if_stats_desc;

constexpr uint16_t MODEM_PORTTYPE = 98;
constexpr uint32_t MODEM_MTU = 1504;
constexpr uint64_t MODEM_SPEED = 115200;
constexpr uint32_t MODEM_MAX_DIAL_STRINGS = 15;
constexpr uint32_t MODEM_DIAL_STRING_MAX = 63;	// what the dial command and status hold
constexpr uint32_t MODEM_STAT_TLV_LEN = 10704;
constexpr uint32_t MODEM_DEVINFO_LEN = 332;
constexpr uint32_t MODEM_OUTQ_BYTES = 14400;
constexpr uint32_t MODEM_TX_BUF_LEN = 3014;	// 1 + 2 * 1504 + 4 + 1
constexpr uint32_t MODEM_RX_MAX = 1506;

// Device flag bits of ifd_ifflags the modem reads and sets.
enum : uint32_t { MODEM_IFF_DISABLED = 0x2, MODEM_IFF_NO_CARRIER = 0x4, MODEM_IFF_DOWN = 0xf };

// Option and statistics TLV types.
enum : uint16_t {
	IFTLV_TYPE_MODEM_OPTIONS = 187,
	IFTLV_TYPE_MODEM_STATUS = 188,
	IFTLV_TYPE_MODEM_COMMAND = 186,
};

// Configuration kinds (modem_update_parm) and modem commands (TLV 186).
enum : int { MODEM_PARM_INIT_STRING = 101, MODEM_PARM_USE_MODE = 104 };
enum : int16_t { MODEM_CMD_RAW = 102, MODEM_CMD_RESET = 103 };

// Call states and directions.
enum : uint32_t { MODEM_CALL_IDLE = 0, MODEM_CALL_DIALING = 1, MODEM_CALL_CONNECTED = 2 };
enum : uint8_t { MODEM_DIR_NONE = 0, MODEM_DIR_DIALOUT = 1, MODEM_DIR_DIALIN = 2 };
enum : uint8_t { MODEM_INIT_NONE = 0, MODEM_INIT_OK = 1, MODEM_INIT_ERROR = 2 };

// What the command engine waits for (md_expect).
enum : uint8_t {
	MODEM_EXPECT_ID = 0x01,
	MODEM_EXPECT_INIT = 0x02,
	MODEM_EXPECT_ANSWER = 0x04,
	MODEM_EXPECT_DIAL = 0x08,
	MODEM_EXPECT_HANGUP = 0x10,
	MODEM_EXPECT_RESET = 0x20,
	MODEM_ECHO = 0x40,
};

// The value of TLV 141 (length 67): the dialer that owns the device and
// the call direction it asks for. The ISDN channels use the same record.
struct modem_dialer_options {
	char owner_name[61];
	uint8_t owner_name_len;
	uint8_t call_direction;
};
static_assert(sizeof(modem_dialer_options) == 63);
static_assert(offsetof(modem_dialer_options, owner_name_len) == 61);
static_assert(offsetof(modem_dialer_options, call_direction) == 62);

// The device's configuration. Its first 260 bytes are the value of TLV
// 187 (init string, use mode in host order); the dialer record is that
// of TLV 141; the dial strings come from the daemon (M_DIALERFLTLIST).
struct modem_config {
	char init_string[256];
	uint32_t use_mode;
	modem_dialer_options dialer;
	uint8_t dial_count;
	char *dial_strings[MODEM_MAX_DIAL_STRINGS];
	uint8_t next_dial;	// counts down: the next attempt dials next_dial - 1
};
constexpr uint32_t MODEM_OPTIONS_LEN = 260;
static_assert(offsetof(modem_config, use_mode) == 256);
static_assert(offsetof(modem_config, dialer) == MODEM_OPTIONS_LEN);

// The status reported as TLV 188 (500 bytes, host order).
struct modem_status {
	uint32_t call_state;
	char dial_string[64];
	uint32_t connect_speed;
	uint32_t call_start;
	char modem_id[100];
	char last_init[256];
	char last_failure[64];
	uint8_t init_result;
	uint8_t call_direction;
	uint8_t reserved[2];
};
static_assert(sizeof(modem_status) == 500);
static_assert(offsetof(modem_status, dial_string) == 4);
static_assert(offsetof(modem_status, connect_speed) == 68);
static_assert(offsetof(modem_status, call_start) == 72);
static_assert(offsetof(modem_status, modem_id) == 76);
static_assert(offsetof(modem_status, last_init) == 176);
static_assert(offsetof(modem_status, last_failure) == 432);
static_assert(offsetof(modem_status, init_result) == 496);
static_assert(offsetof(modem_status, call_direction) == 497);

// The modem daemon's messages (routing-socket asynchronous opaque
// subtype 7), host order.
struct modem_msg_head {
	uint16_t ifd_index;
	uint8_t reserved[6];
	uint16_t report_type;	// kernel to daemon
	uint8_t command;
	uint8_t reserved2;
};
static_assert(sizeof(modem_msg_head) == 12);
static_assert(offsetof(modem_msg_head, report_type) == 8);
static_assert(offsetof(modem_msg_head, command) == 10);
enum : uint16_t { MODEM_REPORT_DIALOUT_FAILED = 123, MODEM_REPORT_INCOMING_CALL = 124 };
enum : uint8_t { MODEM_MSG_INCOMING = 0, MODEM_MSG_DIALOUT_FAILED = 1, MODEM_MSG_DIALIN_ANSWER = 2,
	MODEM_MSG_DIAL_STRINGS = 3 };
constexpr uint32_t MODEM_ANSWER_REJECT = 3;
constexpr uint8_t OPAQUE_SUBTYPE_MODEM = 7;

struct modem_report_dialout_failed {
	modem_msg_head head;
	char ifd_name[61];
	uint8_t one;
	char owner_name[61];
} __attribute__((packed));
static_assert(sizeof(modem_report_dialout_failed) == 135);
static_assert(offsetof(modem_report_dialout_failed, one) == 73);
static_assert(offsetof(modem_report_dialout_failed, owner_name) == 74);

struct modem_report_incoming_call {
	modem_msg_head head;
	char ifd_name[61];
	uint8_t zero[63];
};
static_assert(sizeof(modem_report_incoming_call) == 136);

// The transport's operations: write hands bytes to the modem and says
// how many it took (the rest is written again on the next completion);
// close lets go of the modem. Both give an errno.
struct modem_methods {
	int (*write)(ifd *d, const uint8_t *bytes, uint16_t count, uint16_t *accepted);
	int (*close)(ifd *d);
};

// Why received frames were dropped (the deframer's counters).
struct modem_rx_drops {
	uint32_t bad_fcs;
	uint32_t too_big;
	uint32_t too_short;
	uint32_t bad_header;	// address, control or protocol field wrong
	uint32_t aborted;	// an escape or a discarded frame ended by a flag
	uint32_t no_buffer;
	uint32_t queue_full;
};

// The receive state of the deframer (under md_mtx). The frame is built in
// one cluster, which holds the largest frame allowed.
struct modem_rx_state {
	uint32_t flags;		// MODEM_RX_*
	mbuf *first;		// the cluster the frame is built in, or null
	uint8_t *ptr;		// next byte of it
	int16_t count;		// frame bytes so far (a compressed protocol counts two)
	uint16_t fcs;
};
enum : uint32_t { MODEM_RX_ESCAPE = 0x80000000u, MODEM_RX_DISCARD = 0x40000000u };

// The modem device's record: the forwarding context first (the device's
// ifd_pfe_context points at it), then the modem's own state.
struct modem_ifd {
	if_pfe_context ctx;
	const modem_methods *md_methods;
	void *md_transport;		// the transport's context (its port)
	modem_rx_state md_rx;
	mtx md_mtx;			// "network driver"
	uint8_t md_dev_opened;		// the transport has opened its device
	uint8_t md_expect;		// MODEM_EXPECT_*
	uint8_t md_tx_buf[MODEM_TX_BUF_LEN];
	int16_t md_tx_remaining;
	int16_t md_tx_accepted;
	uint16_t md_tx_offset;
	uint16_t md_redial_wait;	// seconds before the next dial-out attempt
	callout md_dialout_poll;
	callout md_dialout_timer;
	callout md_dialin_timer;
	ifqueue md_outq;		// "modem outq"
	void *md_swi_cookie;		// "umd tx softintr"
	uint32_t md_carrier_transitions;
	modem_rx_drops md_rx_drops;
	uint8_t media[92];
	uint32_t stat_time;
	modem_config md_config;
	modem_status md_status;
};

// The modem record of a modem device, null for any other device.
modem_ifd *modem_of(const ifd *d);

// Module state.
extern uint32_t modem_use_mode;			// 2 relays all modem traffic to the engine
extern uint32_t pending_modem_use_mode;		// waits for the current call to end
extern uint8_t modem_call_direction;		// of the last connected call
extern ifqueue modem_intrq;			// "modem inq", netisr 26
extern int modem_max_intr_pkts;			// net.link.modem.modem_max_intr_pkts

// ----- the device

// Creates and attaches "umd<port>" over the transport: 22 for another
// port type or a port other than 0, 12 without memory, the attach's error,
// and 12 when the transmit software interrupt cannot be added; a failure
// leaves nothing behind.
[[nodiscard]] int modem_ifd_add(uint16_t porttype, uint32_t port, void *context,
    const modem_methods *methods);
// Tears the device down (the transport's detach).
void modem_ifd_delete(ifd *d);
[[nodiscard]] int modem_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int modem_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int modem_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int modem_devinfo(ifd *d, void *buf);
[[nodiscard]] int modem_ifdpointchange(ifd *d, const if_pointchange *pc);
int modem_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int modem_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// A daemon command (payload of an opaque message of subtype 7, len bytes):
// 0, ENOENT for a device that is no modem, EINVAL for a short or unknown
// command or a dial string with other than dial characters (the stored
// strings then stay), ENOMEM.
[[nodiscard]] int modem_rts_async_opaque_handler(const uint8_t *msg, uint32_t len);
// The lines the modem line's bytes and the daemon's commands drive, one
// limit for all (the drop counters keep the totals).
extern rts_log_limit modem_log_limit;
// The owner dialer's device (and with out its unit), or null.
ifd *modem_get_dialer(ifd *d, ifl **out);
// The owner dialer's unit when the owner is a dialer device (port type 68).
ifl *modem_dialer_unit(ifd *d);
void clear_existing_dial_strings(ifd *d);
// Installs the module (netisr, hooks, sysctl); start-up, once.
void modem_attach();

// ----- the command engine

[[nodiscard]] int modem_update_parm(ifd *d, modem_config *cfg, int kind);
// The body of an init string from *start: its length, *start moved past
// the leading spaces and "AT".
uint32_t modem_stripoff_command_str(const char *text, uint32_t *start);
[[nodiscard]] int modem_expect_response(ifd *d, const uint8_t *bytes, uint8_t count);
void modem_process_dialout(void *d);
void modem_dialout_err_handler(void *d);
void modem_reset_interface_redial_delay(ifd *d, bool minimum);
void modem_call_disconnect(ifd *d, int stop_auto_answer);
[[nodiscard]] int modem_call_connect(ifd *d, int carrier);
int modem_incoming_call(ifd *d);
void modem_dialin_err_handler(void *d);
[[nodiscard]] int modem_ifdpointchange_tlv(ifd *d, const iftlv_hdr *tlv);
// Writes bytes to the modem through the transport (md_mtx held): the
// transport's error, 6 without a transport.
int modem_write_locked(ifd *d, const uint8_t *bytes, uint32_t len);
// Arms callouts; tests replace them to run timers by hand.
extern void (*modem_timer_arm)(callout *c, int seconds, void (*fn)(void *), void *arg);
extern void (*modem_timer_stop)(callout *c);

// ----- asynchronous PPP framing

[[nodiscard]] int modem_output_select(ifd *d, mbuf *m);
[[nodiscard]] int modem_output(ifd *d, mbuf *m);
int modem_tx_done(ifd *d);
uint16_t modem_ppp_output_framing(mbuf *m, uint8_t *buf);
int modem_input(ifd *d, const uint8_t *bytes, uint8_t count);
// The deframer over a byte run (under md_mtx): each good frame, its FCS
// removed, is handed to deliver, which takes the packet; bad ones are
// logged under name and counted in drops.
void modem_unframe(modem_rx_state *st, modem_rx_drops *drops, const char *name,
    const uint8_t *bytes, uint32_t count, void (*deliver)(void *arg, mbuf *m), void *arg);
int ppp_get_mbuf(modem_rx_state *st);
void modem_softintr(mbuf *);
using modem_rtfifo_fn = void (*)(mbuf *m, uint64_t *ibytes, uint64_t *ipackets);
using modemkhandler_fn = void (*)(void *arg);
modem_rtfifo_fn attach_modem_input_handler(modem_rtfifo_fn fn);
modemkhandler_fn attach_modemkhandler(modemkhandler_fn fn);
void modem_tx_driver(void *arg);
// The transmit software interrupt of "umd0" ("umd tx softintr"), which the
// executive schedules; null while there is no device.
extern void *modem_ih;
void modem_receive_rtfifo(mbuf *m);
extern uint64_t modem_ibytes, modem_ipackets;
// The receive chain freed (device teardown).
void modem_rx_release(modem_rx_state *st);

} // namespace kernel

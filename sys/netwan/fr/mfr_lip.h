#pragma once
// The link integrity protocol of a multilink frame-relay member link
// (FRF.16.1): ADD_LINK and its acknowledgement or rejection bring a link
// into its bundle, HELLO and HELLO_ACK keep it there and measure its round
// trip, REMOVE_LINK takes it out. Magic numbers in every frame detect a
// link looped back onto itself.
//
// This part is the state of one link, the frame codec and the state
// machine; what they do to the member device, its unit and the bundle
// goes through mfrlip_env, so host tests drive a link on a fake clock and
// the fuzz target feeds the receive side.

#include "sys/types.h"

namespace kernel {

enum mfrlip_state : uint32_t {
	MFRLIP_ADD_SENT = 1, MFRLIP_ACK_RX, MFRLIP_ADD_RX, MFRLIP_UP, MFRLIP_IDLE_PENDING,
	MFRLIP_IDLE, MFRLIP_DOWN, MFRLIP_DOWN_IDLE,
};
enum mfrlip_event : uint8_t {
	MFRLIP_EV_RX_VALID_ADD = 1, MFRLIP_EV_RX_INVALID_ADD, MFRLIP_EV_RX_ADD_ACK,
	MFRLIP_EV_RX_ADD_REJ, MFRLIP_EV_RX_HELLO, MFRLIP_EV_RX_HELLO_ACK, MFRLIP_EV_RX_REMOVE,
	MFRLIP_EV_RX_REMOVE_ACK, MFRLIP_EV_T_HELLO, MFRLIP_EV_T_ACK_RETRY, MFRLIP_EV_T_ACK_NO_RETRY,
	MFRLIP_EV_PH_DEACT, MFRLIP_EV_PH_ACT, MFRLIP_EV_PH_DATA, MFRLIP_EV_BL_ACT,
	MFRLIP_EV_BL_DEACT, MFRLIP_EV_BL_DATA,
};
enum : uint8_t {
	MFRLIP_ADD_LINK = 1, MFRLIP_ADD_LINK_ACK, MFRLIP_ADD_LINK_REJ, MFRLIP_HELLO,
	MFRLIP_HELLO_ACK, MFRLIP_REMOVE_LINK, MFRLIP_REMOVE_LINK_ACK,
};
// Information elements.
enum : uint8_t {
	MFRLIP_IE_BID = 1, MFRLIP_IE_LID, MFRLIP_IE_MAGIC, MFRLIP_IE_TS = 5, MFRLIP_IE_VENDOR,
	MFRLIP_IE_CAUSE,
};
// The control frame's two header octets, taken off before mfrlip_input.
constexpr uint8_t MFRLIP_HDR0 = 0xE1, MFRLIP_HDR1 = 0x00;
// Timer bits, link flags and the debug flags this part reads.
enum : uint8_t { MFRLIP_T_HELLO = 0x1, MFRLIP_T_ACK = 0x2, MFRLIP_T_RESTART = 0x4 };
enum : uint8_t { MFR_BL_JOINED = 0x2, MFR_BL_UP = 0x4 };
enum : uint32_t {
	MFR_DBG_TRACE = 0x2, MFR_DBG_DOWN = 0x4, MFR_DBG_DEACT = 0x8, MFR_DBG_HWSTAMP = 0x20,
	MFR_DBG_NOLOOP = 0x80, MFR_DBG_NORX = 0x200, MFR_DBG_NOTX = 0x400, MFR_DBG_NOTIMER = 0x800,
};
// Device flags (member device) and unit flags this part reads or sets.
enum : uint32_t { MFR_IFD_HARDDOWN = 0x1, MFR_IFD_DOWN = 0x2, MFR_IFD_LOOPED = 0x2000 };
enum : uint32_t { MFR_IFL_HARDDOWN = 0x1, MFR_IFL_DOWN = 0x2, MFR_IFL_LINKDOWN = 0x8 };
constexpr uint32_t MFR_RTT_UNKNOWN = 0xFFFFFF;
// The echo buffer of a received timestamp.
constexpr uint32_t MFRLIP_TS_MAX = 17;

// Message counters, in this order.
enum : uint8_t {
	MFRC_ADD_TX, MFRC_ADD_RX, MFRC_ACK_TX, MFRC_ACK_RX, MFRC_REJ_TX, MFRC_REJ_RX,
	MFRC_HELLO_TX, MFRC_HELLO_RX, MFRC_HACK_TX, MFRC_HACK_RX, MFRC_REM_TX, MFRC_REMACK_TX,
	MFRC_REM_RX, MFRC_REMACK_RX, MFRC_N,
};

struct mfrlip_cause {
	uint8_t code;
	const char *text;
};

struct mfr_bl;

// What a link needs of its device, unit and bundle. Every function is
// required.
struct mfrlip_env {
	const char *(*name)(mfr_bl *bl);	// the member device's name
	uint32_t (*dev_flags)(mfr_bl *bl);
	void (*set_dev_flag)(mfr_bl *bl, uint32_t flag, bool on);
	bool (*has_dev)(mfr_bl *bl);
	uint32_t (*ifl_flags)(mfr_bl *bl);
	void (*set_ifl_flags)(mfr_bl *bl, uint32_t flags);
	void (*ifl_change)(mfr_bl *bl);		// the unit's state reported
	// The bundle device named by the link's bundle name, when ready.
	bool (*bundle_ready)(mfr_bl *bl);
	bool (*check_bid)(mfr_bl *bl, const char *bid);
	bool (*interop)(mfr_bl *bl);
	void (*bundle_count)(mfr_bl *bl, uint8_t counter);
	// Join or leave the bundle; a join the bundle takes marks the link
	// joined (bl_lflags), a refused one leaves it unjoined.
	void (*link_op)(mfr_bl *bl, bool add);
	void (*linkstate_op)(mfr_bl *bl, bool up);	// up or down in the bundle
	void (*report_delay)(mfr_bl *bl, uint32_t tenths_ms);
	// The frame (header octets included) to the member device; 0 or
	// the error.
	int (*output)(mfr_bl *bl, const uint8_t *p, uint32_t len);
	void (*arm)(mfr_bl *bl, uint32_t seconds);
	void (*cancel)(mfr_bl *bl);
	void (*clock)(uint32_t *sec, uint32_t *usec);	// tick precision
	// 1 when magic is one of the system's magic numbers (a new one is
	// then made and handed out).
	int (*system_magic)(uint32_t magic);
	bool (*standby)();		// a standby routing engine
	uint32_t (*debug)();		// the multilink debug flags
};

struct mfr_bl {
	const uint8_t *bundle_name;	// 17-byte bundle address, null without one
	void *bundle_dev;
	uint32_t last_flags;
	uint32_t t_hello_len, t_ack_len;
	uint32_t state;
	uint8_t retry, n_max_retry;
	struct {
		uint8_t present, oui[3], type, data[50], len;
	} vendor;
	char rx_bid[50], rx_lid[50];
	char bid[50], lid[53];
	uint32_t rtt;
	uint32_t tx_magic, rx_magic;
	uint8_t loops;
	uint8_t cause_id;
	uint8_t rx_ts_len;
	uint8_t rx_ts[MFRLIP_TS_MAX];
	uint32_t rx_info;
	uint8_t timers;
	uint8_t bl_lflags;
	uint32_t counters[MFRC_N];
	int16_t link_index;
	uint32_t ts_refused;	// timestamp elements longer than the echo buffer
	const mfrlip_env *env;
	void *ctx;		// the owner's
};

// A link's state at creation: T_HELLO 10 s, T_ACK 4 s, 2 retries, no
// delay known, state down.
void mfr_bl_init(mfr_bl *bl, const mfrlip_env *env, void *ctx);

int mfrlip_tx_packet(mfr_bl *bl, uint8_t type, const mfrlip_cause *cause);
// A received frame after its two header octets; rx_sec/rx_usec the
// receive time (0 without one). The frame is only read.
void mfrlip_input(mfr_bl *bl, const uint8_t *p, uint32_t len, uint32_t rx_sec, uint32_t rx_usec);
// The elements of a frame (after its type) into the link; pure apart
// from the link, the fuzz target calls it.
void mfrlip_parse_packet(mfr_bl *bl, const uint8_t *p, uint32_t len);
void mfrlip_start(mfr_bl *bl);
void mfrlip_ev_phy_act(mfr_bl *bl);
void mfrlip_ev_phy_deact(mfr_bl *bl);
void mfrlip_ev_bl_act(mfr_bl *bl);
void mfrlip_ev_bl_deact(mfr_bl *bl, bool force);
void mfrlip_replicated_up_down(mfr_bl *bl, uint32_t flags);
void mfrlip_is_up(mfr_bl *bl);
void mfrlip_is_down(mfr_bl *bl);
void mfrlip_timeout(mfr_bl *bl);
// Every timer stopped (the family deleted).
void mfrlip_stop_timers(mfr_bl *bl);
void mfrlip_print_event_state(mfr_bl *bl, uint8_t event, uint32_t old_state);
const char *mfrlip_state_name(uint32_t state);
const char *mfrlip_event_name(uint8_t event);
// The round trip in tenths of a millisecond from a sent and a receive time.
uint32_t mfrlip_rtt(uint32_t sent_sec, uint32_t sent_usec, uint32_t now_sec, uint32_t now_usec);

} // namespace kernel

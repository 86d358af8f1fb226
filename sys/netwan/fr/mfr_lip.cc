// The link integrity protocol of MFR member links (mfr_lip.h). Received
// frames are outside input: every element is bounded by what is left of
// the frame, and a bad element ends the parse with what came before kept.

#include "netwan/fr/mfr_lip.h"

#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Runs the link integrity protocol for one member link, with all of its state in mfr_bl. A
// received frame goes through mfrlip_input, which parses its elements, checks for a loop and
// passes a message event to the state machine in event; timer expiries and device or bundle
// changes arrive there too. The machine answers through mfrlip_tx_packet, which builds a frame and
// gives it to the environment. mfr_bl_init must run first, because everything else calls through
// bl->env, and mfrlip_start then begins negotiation.
constexpr uint32_t FRAME_MAX = 256;
// Both tables are indexed by message type, with entry 0 as filler, so a type must be checked to be
// 1 to 7 before use. They are needed because the counters do not alternate sent and received
// throughout: REM_TX is 10, REMACK_TX 11 and REM_RX 12.
constexpr uint8_t TX_COUNTER[8] = {0, MFRC_ADD_TX, MFRC_ACK_TX, MFRC_REJ_TX, MFRC_HELLO_TX,
    MFRC_HACK_TX, MFRC_REM_TX, MFRC_REMACK_TX};
constexpr uint8_t RX_COUNTER[8] = {0, MFRC_ADD_RX, MFRC_ACK_RX, MFRC_REJ_RX, MFRC_HELLO_RX,
    MFRC_HACK_RX, MFRC_REM_RX, MFRC_REMACK_RX};
// The size of rx_bid and rx_lid, terminator included, so the longest identifier kept has 49
// characters.
constexpr uint8_t ID_MAX = 50;

bool
dbg(const mfr_bl *bl, uint32_t f)
{
	return (bl->env->debug() & f) != 0;
}

const char *
nm(mfr_bl *bl)
{
	return bl->env->name(bl);
}

// All timer bits share one environment timer, and only the first bit arms it. A bit added later
// expires with the one already running: an ACK bit joined to a 10 s HELLO wait does not fire after
// its own 4 s. To get a fresh interval, the running bits must be stopped first.
void
start_timer(mfr_bl *bl, uint8_t bit, uint32_t secs)
{
	if (bl->timers == 0)
		bl->env->arm(bl, secs);
	bl->timers |= bit;
}

void
start_hello(mfr_bl *bl)
{
	start_timer(bl, MFRLIP_T_HELLO, bl->t_hello_len);
}

void
start_ack(mfr_bl *bl)
{
	start_timer(bl, MFRLIP_T_ACK, bl->t_ack_len);
}

// The shared timer is cancelled only when its last bit goes, which is why handlers stop T_ACK
// before they start T_HELLO; in the other order the hello would inherit what remained of the ack
// interval.
void
stop_timer(mfr_bl *bl, uint8_t bit)
{
	bl->timers &= uint8_t(~bit);
	if (bl->timers == 0)
		bl->env->cancel(bl);
}

void
put_id(uint8_t *f, uint32_t *at, uint8_t type, const char *id, uint32_t max)
{
	// The length octet counts the type, itself and the terminator as well as the text: "ab"
	// becomes type, 5, 'a', 'b', 0. Longer text is cut to max - 1 characters.
	const uint32_t n = uint32_t(strnlen(id, max - 1));
	f[(*at)++] = type;
	f[(*at)++] = uint8_t(n + 3);
	memcpy(f + *at, id, n);
	f[*at + n] = 0;
	*at += n + 1;
}

void
put_echo(const mfr_bl *bl, uint8_t *f, uint32_t *at)
{
	// The bit shows that the timestamp came with the latest parsed frame; rx_ts itself may still
	// hold an older one.
	if (!(bl->rx_info & (1u << MFRLIP_IE_TS)) || bl->rx_ts_len == 0)
		return;
	f[(*at)++] = MFRLIP_IE_TS;
	f[(*at)++] = uint8_t(bl->rx_ts_len + 2);
	memcpy(f + *at, bl->rx_ts, bl->rx_ts_len);
	*at += bl->rx_ts_len;
}

// The peer returns the timestamp unchanged and measure reads it back with get_le32, so these two
// functions must keep the same byte order.
void
put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = uint8_t(v >> (8 * i));
}

uint32_t
get_le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Builds a frame of type into f; its length.
uint32_t
build(mfr_bl *bl, uint8_t type, const mfrlip_cause *cause, uint8_t *f)
{
	// Elements go out in ascending type order, as mfrlip_parse_packet demands. The largest frame
	// is a rejection with full fields: 3 header and type octets, 52 for the bundle id, 55 for the
	// link id, 6 for the magic number and 68 for the cause, 184 in all, which fits FRAME_MAX. A
	// new or longer element must keep within that.
	uint32_t at = 0;
	f[at++] = MFRLIP_HDR0;
	f[at++] = MFRLIP_HDR1;
	f[at++] = type;
	if (type <= MFRLIP_ADD_LINK_REJ) {
		put_id(f, &at, MFRLIP_IE_BID, bl->bid, sizeof(bl->bid));
		put_id(f, &at, MFRLIP_IE_LID, bl->lid, sizeof(bl->lid));
	}
	uint32_t s, u;
	bl->env->clock(&s, &u);
	// Remembered so that mfrlip_input can recognise this frame if it comes back. At 100 s and
	// 250000 us the number is 250100, sent high byte first as 00 03 D0 F4.
	bl->tx_magic = s + u;
	f[at++] = MFRLIP_IE_MAGIC;
	f[at++] = 6;
	for (int i = 0; i < 4; i++)
		f[at++] = uint8_t(bl->tx_magic >> (24 - 8 * i));
	if (type == MFRLIP_HELLO) {
		f[at++] = MFRLIP_IE_TS;
		f[at++] = 10;
		// With hardware stamping the engine fills the value in.
		const bool hw = dbg(bl, MFR_DBG_HWSTAMP);
		put_le32(f + at, hw ? 0 : s);
		put_le32(f + at + 4, hw ? 0 : u);
		at += 8;
	} else if (type == MFRLIP_ADD_LINK_ACK || type == MFRLIP_HELLO_ACK) {
		put_echo(bl, f, &at);
	}
	if (cause != nullptr && (type == MFRLIP_ADD_LINK_REJ || type == MFRLIP_REMOVE_LINK)) {
		const uint32_t n = uint32_t(strnlen(cause->text, 64));
		f[at++] = MFRLIP_IE_CAUSE;
		// Type, length, code and terminator make up the 4: "Bundle down 4" has 13 characters and
		// gives a length of 17.
		f[at++] = uint8_t(n + 4);
		f[at++] = cause->code;
		memcpy(f + at, cause->text, n);
		f[at + n] = 0;
		at += n + 1;
	}
	return at;
}

// Sends type with a cause whose text ends with the state number.
void
tx_state_cause(mfr_bl *bl, uint8_t type, uint8_t code, const char *text)
{
	char buf[64];
	// The number is the state at the time of the call, so callers must send before they assign the
	// new state.
	snprintf(buf, sizeof(buf), "%s %d", text, int(bl->state));
	const mfrlip_cause c = {code, buf};
	(void)mfrlip_tx_packet(bl, type, &c);
}

void
tx(mfr_bl *bl, uint8_t type)
{
	(void)mfrlip_tx_packet(bl, type, nullptr);
}

// T_ACK starts whether or not the frame could be sent, so a failed transmission is repeated like a
// lost one.
void
send_add(mfr_bl *bl)
{
	tx(bl, MFRLIP_ADD_LINK);
	start_ack(bl);
}

bool
measure(mfr_bl *bl, uint32_t rx_sec, uint32_t rx_usec)
{
	// Our own timestamps are two 32-bit words, so an echo of another length cannot be one of them.
	if (bl->rx_ts_len != 8) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "rx tm len = %d, expected(%d)\n", bl->rx_ts_len, 8);
		return false;
	}
	const uint32_t rtt = mfrlip_rtt(get_le32(bl->rx_ts), get_le32(bl->rx_ts + 4), rx_sec, rx_usec);
	if (dbg(bl, MFR_DBG_TRACE))
		kern_log(LOG_DEBUG, "%s: SW: round trip delay: %d tenth-millisec\n", nm(bl), int(rtt));
	// Only a changed delay is reported, which spares the owner a call for each identical
	// HELLO_ACK.
	if (rtt != bl->rtt) {
		bl->rtt = rtt;
		bl->env->report_delay(bl, rtt);
	}
	return true;
}

// A pair of event and state without a branch does nothing. Because st refers to bl->state itself,
// helpers called before the assignment see the old state and those after it the new one. The range
// tests rely on ADD_SENT, ACK_RX, ADD_RX and UP being the consecutive values 1 to 4.
void
event(mfr_bl *bl, uint8_t ev, const mfrlip_cause *cause = nullptr, uint32_t rx_sec = 0,
    uint32_t rx_usec = 0)
{
	const uint32_t old = bl->state;
	uint32_t &st = bl->state;
	switch (ev) {
	case MFRLIP_EV_RX_VALID_ADD:
		// A link comes up when both directions are agreed: the peer's ADD_LINK was acknowledged
		// here and ours was acknowledged there. ADD_RX and ACK_RX each record one half, so the two
		// may complete in either order.
		switch (st) {
		case MFRLIP_ADD_SENT:
			tx(bl, MFRLIP_ADD_LINK_ACK);
			st = MFRLIP_ADD_RX;
			break;
		case MFRLIP_ACK_RX:
			stop_timer(bl, MFRLIP_T_ACK);
			tx(bl, MFRLIP_ADD_LINK_ACK);
			start_hello(bl);
			mfrlip_is_up(bl);
			st = MFRLIP_UP;
			break;
		// The peer has repeated its request, as it does when an acknowledgement is lost, so it is
		// answered again without a state change.
		case MFRLIP_ADD_RX:
			tx(bl, MFRLIP_ADD_LINK_ACK);
			break;
		case MFRLIP_UP:
			if (dbg(bl, MFR_DBG_TRACE))
				kern_log(LOG_DEBUG, "%s: unexpected (ADD_LINK) received.\n", nm(bl));
			tx_state_cause(bl, MFRLIP_ADD_LINK_REJ, 8, "add_link: unexpected. state=");
			break;
		case MFRLIP_IDLE_PENDING:
		case MFRLIP_IDLE:
			tx_state_cause(bl, MFRLIP_ADD_LINK_REJ, 3, "add_link: link idle=");
			break;
		}
		break;
	case MFRLIP_EV_RX_INVALID_ADD:
		// In ADD_SENT our own request is already outstanding, so a rejection is enough. The other
		// states give up what was agreed and start over with a new ADD_LINK.
		if (st == MFRLIP_ADD_SENT) {
			mfrlip_is_down(bl);
			(void)mfrlip_tx_packet(bl, MFRLIP_ADD_LINK_REJ, cause);
		} else if (st == MFRLIP_ACK_RX || st == MFRLIP_ADD_RX || st == MFRLIP_UP) {
			mfrlip_is_down(bl);
			(void)mfrlip_tx_packet(bl, MFRLIP_ADD_LINK_REJ, cause);
			send_add(bl);
			st = MFRLIP_ADD_SENT;
		}
		break;
	case MFRLIP_EV_RX_ADD_ACK:
		if (st == MFRLIP_ADD_SENT) {
			stop_timer(bl, MFRLIP_T_ACK);
			start_hello(bl);
			st = MFRLIP_ACK_RX;
		} else if (st == MFRLIP_ACK_RX) {
			start_hello(bl);
		} else if (st == MFRLIP_ADD_RX) {
			stop_timer(bl, MFRLIP_T_ACK);
			start_hello(bl);
			mfrlip_is_up(bl);
			st = MFRLIP_UP;
		}
		break;
	case MFRLIP_EV_RX_ADD_REJ:
		if (st == MFRLIP_ADD_SENT || st == MFRLIP_ACK_RX || st == MFRLIP_ADD_RX) {
			const uint32_t need = 1u << MFRLIP_IE_LID | 1u << MFRLIP_IE_CAUSE;
			// cause_id and rx_lid outlive the frame that set them, so the rx_info bits must show
			// that this rejection carried both.
			if (bl->env->interop(bl) && (bl->rx_info & need) == need && bl->cause_id == 7) {
				kern_log(LOG_INFO, "%s: Received lid: %s, Conf lid: %s\n", "mfrlip_ev_rx_add_rej",
				    bl->rx_lid, bl->lid);
				tx_state_cause(bl, MFRLIP_REMOVE_LINK, 7, "Cisco interop");
			}
			mfrlip_is_down(bl);
			stop_timer(bl, MFRLIP_T_ACK);
			start_hello(bl);
			// A rejection cancels the peer's earlier acknowledgement. ADD_RX stays, as it records
			// only that we accepted the peer's request. The next ADD_LINK waits for T_HELLO.
			if (st == MFRLIP_ACK_RX)
				st = MFRLIP_ADD_SENT;
		}
		break;
	case MFRLIP_EV_RX_HELLO:
		if (st == MFRLIP_UP)
			tx(bl, MFRLIP_HELLO_ACK);
		break;
	case MFRLIP_EV_RX_HELLO_ACK:
		if (st == MFRLIP_UP) {
			stop_timer(bl, MFRLIP_T_ACK);
			start_hello(bl);
			bl->retry = 0;
			// A timestamp of the wrong length is logged and ends the
			// handler without a trace.
			if ((bl->rx_info & (1u << MFRLIP_IE_TS)) && !measure(bl, rx_sec, rx_usec))
				return;
		}
		break;
	case MFRLIP_EV_RX_REMOVE:
		// The removal is acknowledged at once, but the link offers itself again only when T_HELLO
		// expires, 10 s later by default.
		if (st >= MFRLIP_ADD_SENT && st <= MFRLIP_UP) {
			stop_timer(bl, MFRLIP_T_ACK);
			tx(bl, MFRLIP_REMOVE_LINK_ACK);
			start_hello(bl);
			bl->retry = 0;
			if (st == MFRLIP_UP)
				mfrlip_is_down(bl);
			st = MFRLIP_ADD_SENT;
		} else if (st == MFRLIP_IDLE_PENDING) {
			tx(bl, MFRLIP_REMOVE_LINK_ACK);
			mfrlip_is_down(bl);
			st = MFRLIP_IDLE;
		} else if (st == MFRLIP_IDLE) {
			tx(bl, MFRLIP_REMOVE_LINK_ACK);
		}
		break;
	case MFRLIP_EV_RX_REMOVE_ACK:
		if (st == MFRLIP_IDLE_PENDING) {
			stop_timer(bl, MFRLIP_T_ACK);
			mfrlip_is_down(bl);
			st = MFRLIP_IDLE;
		}
		break;
	case MFRLIP_EV_T_HELLO:
		// Without an answer, T_ACK and T_HELLO alternate during negotiation, so with the default
		// lengths ADD_LINK is repeated every 4 + 10 = 14 s.
		if (st == MFRLIP_ADD_SENT || st == MFRLIP_ACK_RX || st == MFRLIP_ADD_RX) {
			send_add(bl);
		} else if (st == MFRLIP_UP) {
			tx(bl, MFRLIP_HELLO);
			start_ack(bl);
		}
		break;
	case MFRLIP_EV_T_ACK_RETRY:
		if (st == MFRLIP_ADD_SENT || st == MFRLIP_ACK_RX || st == MFRLIP_ADD_RX) {
			start_hello(bl);
		} else if (st == MFRLIP_UP) {
			tx(bl, MFRLIP_HELLO);
			bl->retry++;
			start_ack(bl);
		} else if (st == MFRLIP_IDLE_PENDING) {
			tx_state_cause(bl, MFRLIP_REMOVE_LINK, 3, "Link idle");
			bl->retry++;
			start_ack(bl);
		}
		break;
	case MFRLIP_EV_T_ACK_NO_RETRY:
		if (st == MFRLIP_UP) {
			// With this flag set mfrlip_input discards everything, so missing answers say nothing
			// about the link and it keeps sending instead of renegotiating.
			if (dbg(bl, MFR_DBG_NORX)) {
				tx(bl, MFRLIP_HELLO);
				bl->retry++;
				start_ack(bl);
			} else {
				send_add(bl);
				// The count must return to 0 here: the no-retry event has no action in ADD_SENT,
				// so a leftover count would end the negotiation at its first T_ACK expiry.
				bl->retry = 0;
				mfrlip_is_down(bl);
				st = MFRLIP_ADD_SENT;
			}
		} else if (st == MFRLIP_IDLE_PENDING) {
			bl->retry = 0;
			mfrlip_is_down(bl);
			st = MFRLIP_IDLE;
		}
		break;
	// DOWN and DOWN_IDLE both mean the device is out, but remember whether the bundle still wants
	// the link. When the device returns, DOWN starts negotiating and DOWN_IDLE only goes to IDLE;
	// bundle events meanwhile switch between the two.
	case MFRLIP_EV_PH_DEACT:
		if (st >= MFRLIP_ADD_SENT && st <= MFRLIP_UP) {
			stop_timer(bl, MFRLIP_T_ACK);
			stop_timer(bl, MFRLIP_T_HELLO);
			if (st == MFRLIP_UP)
				bl->retry = 0;
			mfrlip_is_down(bl);
			st = MFRLIP_DOWN;
		} else if (st == MFRLIP_IDLE_PENDING) {
			stop_timer(bl, MFRLIP_T_ACK);
			bl->retry = 0;
			mfrlip_is_down(bl);
			st = MFRLIP_DOWN_IDLE;
		} else if (st == MFRLIP_IDLE) {
			st = MFRLIP_DOWN_IDLE;
		}
		break;
	case MFRLIP_EV_PH_ACT:
		if (st == MFRLIP_DOWN) {
			send_add(bl);
			st = MFRLIP_ADD_SENT;
		} else if (st == MFRLIP_DOWN_IDLE) {
			st = MFRLIP_IDLE;
		}
		break;
	case MFRLIP_EV_BL_ACT:
		if (st == MFRLIP_IDLE_PENDING || st == MFRLIP_IDLE) {
			send_add(bl);
			st = MFRLIP_ADD_SENT;
		} else if (st == MFRLIP_DOWN_IDLE) {
			st = MFRLIP_DOWN;
		}
		break;
	case MFRLIP_EV_BL_DEACT:
		if (st == MFRLIP_ADD_SENT || st == MFRLIP_ACK_RX || st == MFRLIP_ADD_RX) {
			stop_timer(bl, MFRLIP_T_HELLO);
			stop_timer(bl, MFRLIP_T_ACK);
			tx_state_cause(bl, MFRLIP_REMOVE_LINK, 4, "Bundle down");
			mfrlip_is_down(bl);
			st = MFRLIP_IDLE;
		} else if (st == MFRLIP_UP) {
			tx_state_cause(bl, MFRLIP_REMOVE_LINK, 4, "Bundle down");
			// The hello bit must be gone before start_ack, or the wait for REMOVE_LINK_ACK would
			// run on the old hello interval. An established link waits in IDLE_PENDING for that
			// answer, whereas a link still negotiating goes to IDLE at once.
			stop_timer(bl, MFRLIP_T_HELLO);
			stop_timer(bl, MFRLIP_T_ACK);
			bl->retry = 0;
			mfrlip_is_down(bl);
			start_ack(bl);
			st = MFRLIP_IDLE_PENDING;
		} else if (st == MFRLIP_DOWN || st == MFRLIP_DOWN_IDLE) {
			mfrlip_is_down(bl);
			st = MFRLIP_DOWN_IDLE;
		}
		break;
	}
	mfrlip_print_event_state(bl, ev, old);
}

// One identification element's string into dst; false when too long.
bool
take_id(const uint8_t *v, uint32_t n, char *dst)
{
	// The terminator is optional on the wire, so the search stops at the element's end. 49
	// characters are accepted and 50 refused, and a refusal leaves dst untouched.
	const uint32_t chars = uint32_t(strnlen(reinterpret_cast<const char *>(v), n));
	if (chars >= ID_MAX)
		return false;
	memcpy(dst, v, chars);
	dst[chars] = 0;
	return true;
}

void
mfrlip_rx_add_link(mfr_bl *bl)
{
	// An ADD_LINK without a usable bundle id is rejected with a cause. One that arrives while no
	// bundle is configured or ready is dropped silently, and the peer is left to repeat it.
	if (!(bl->rx_info & (1u << MFRLIP_IE_BID))) {
		const mfrlip_cause c = {7, "add_link: Invalid bundle id field"};
		event(bl, MFRLIP_EV_RX_INVALID_ADD, &c);
		return;
	}
	if (bl->bundle_name == nullptr) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s no bundle name option\n", nm(bl));
		return;
	}
	if (!bl->env->bundle_ready(bl)) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s no bundle ifd\n", nm(bl));
		return;
	}
	(void)bl->env->check_bid(bl, bl->rx_bid);
	event(bl, MFRLIP_EV_RX_VALID_ADD);
}

// Both name tables are indexed by the enum values, so a new state or event must be added at the
// same position; entry 0 also serves values out of range.
constexpr const char *STATE_NAMES[9] = {"invalid state 0", "add_sent", "ack_rx", "add_rx",
    "up", "idle_pending", "idle", "down", "down_idle"};
constexpr const char *EVENT_NAMES[18] = {"Invalid event 0", "Rx_Valid_ADD_LINK",
    "Rx_Invalid_ADD_LINK", "Rx_ADD_LINK_ACK", "Rx_ADD_LINK_REJ", "Rx_HELLO", "Rx_HELLO_ACK",
    "Rx_REMOVE_LINK", "Rx_REMOVE_LINK_ACK", "T_HELLO_EXP", "T_ACK_EXP_Retry",
    "T_ACK_EXP_No_Retry", "PH_DEACTIVATE", "PH_ACTIVATE", "PH_DATA", "BL_ACTIVATE",
    "BL_DEACTIVATE", "BL_DATA"};

} // namespace

const char *
mfrlip_state_name(uint32_t state)
{
	return state <= 8 ? STATE_NAMES[state] : STATE_NAMES[0];
}

const char *
mfrlip_event_name(uint8_t ev)
{
	return ev <= 17 ? EVENT_NAMES[ev] : EVENT_NAMES[0];
}

void
mfr_bl_init(mfr_bl *bl, const mfrlip_env *env, void *ctx)
{
	*bl = {};
	bl->env = env;
	bl->ctx = ctx;
	bl->t_hello_len = 10;
	bl->t_ack_len = 4;
	bl->n_max_retry = 2;
	bl->rtt = MFR_RTT_UNKNOWN;
	bl->state = MFRLIP_DOWN;
	bl->link_index = -1;
}

uint32_t
mfrlip_rtt(uint32_t ss, uint32_t su, uint32_t ns, uint32_t nu)
{
	uint32_t ds, du;
	if (nu >= su) {
		ds = ns - ss;
		du = nu - su;
	} else {
		// The microseconds wrapped, so one second is borrowed. Sent at 10 s 900000 us and received
		// at 11 s 100250 us: ds is 0 and du is 200250, which gives 2002 tenths, or 200.2 ms.
		ds = ns - ss - 1;
		du = nu + 1000000 - su;
	}
	return ds * 10000 + du / 100 + (du % 1000 >= 500 ? 1 : 0);
}

// Returns an error when the link cannot send at all. The state machine ignores the result and
// relies on its timers to repeat a message.
int
mfrlip_tx_packet(mfr_bl *bl, uint8_t type, const mfrlip_cause *cause)
{
	const mfrlip_env &e = *bl->env;
	if (dbg(bl, MFR_DBG_NOTX))
		return 0;
	// The device must be known to exist before its flags are asked for.
	if (!e.has_dev(bl)) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s: no ifd: %d\n", "mfrlip_tx_packet", type);
		return ENODEV;
	}
	if ((e.dev_flags(bl) & MFR_IFD_HARDDOWN) || !e.bundle_ready(bl)) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s %s: ifd HARDOWN: %x/%x %d\n", nm(bl), "mfrlip_tx_packet",
			    e.dev_flags(bl), e.ifl_flags(bl), type);
		return EIO;
	}
	// Also keeps the index into TX_COUNTER within the table.
	if (type == 0 || type > MFRLIP_REMOVE_LINK_ACK)
		return EINVAL;
	if (dbg(bl, MFR_DBG_TRACE))
		kern_log(LOG_DEBUG, "%s %s: tx_packet type=%d %s\n", nm(bl), "mfrlip_tx_packet", type,
		    cause != nullptr ? cause->text : "no cause");
	// Counts attempts: a frame the device refuses in output is still counted, and the call still
	// returns 0.
	bl->counters[TX_COUNTER[type]]++;
	e.bundle_count(bl, TX_COUNTER[type]);
	uint8_t f[FRAME_MAX];
	const uint32_t len = build(bl, type, cause, f);
	(void)e.output(bl, f, len);
	return 0;
}

// Fills the link's rx_ fields and sets a bit in rx_info for each accepted element. The caller must
// clear rx_info first, and a reader must test the bit before using a field, since an absent
// element leaves the old value in place.
void
mfrlip_parse_packet(mfr_bl *bl, const uint8_t *p, uint32_t left)
{
	// An element needs its type and length octets, so one or two remaining bytes are ignored here
	// and at the end of the loop.
	if (left <= 2)
		return;
	uint8_t prev = 0;
	do {
		const uint8_t type = p[0], len = p[1];
		if (len == 0 || len > left) {
			if (dbg(bl, MFR_DBG_TRACE))
				kern_log(LOG_DEBUG, "%s Rx pkt has %d left but pinfo is %d\n", nm(bl), int(left), len);
			// A cause that claims more than is left still yields its code, but without its rx_info
			// bit.
			if (type == MFRLIP_IE_CAUSE && len >= 5 && left >= 5)
				bl->cause_id = p[2];
			return;
		}
		// Strictly ascending order also rules out repeated elements and type 0, since prev starts
		// at 0.
		if (type <= prev) {
			if (dbg(bl, MFR_DBG_TRACE))
				kern_log(LOG_DEBUG, "%s Rx pkt info field %d not in ascending order %d\n", nm(bl),
				    type, prev);
			return;
		}
		const uint8_t *v = p + 2;
		// A length of 1 would otherwise wrap around to a huge value.
		const uint32_t vlen = len >= 2 ? len - 2u : 0;
		bool accept = true;
		switch (type) {
		case MFRLIP_IE_BID:
		case MFRLIP_IE_LID:
			if (type == MFRLIP_IE_LID && !(bl->rx_info & (1u << MFRLIP_IE_BID))) {
				if (dbg(bl, MFR_DBG_TRACE))
					kern_log(LOG_DEBUG, "%s bundle id not in LIP packet\n", nm(bl));
				return;
			}
			// 52 is the longest useful element: two octets of header, 49 characters and a
			// terminator.
			if (len < 3 || len > 52 || left < 3) {
				if (type == MFRLIP_IE_LID && dbg(bl, MFR_DBG_TRACE))
					kern_log(LOG_DEBUG, "%s invalid link id field\n", nm(bl));
				return;
			}
			if (!take_id(v, vlen, type == MFRLIP_IE_BID ? bl->rx_bid : bl->rx_lid)) {
				if (dbg(bl, MFR_DBG_TRACE))
					kern_log(LOG_DEBUG, "%s bundle id too long\n", nm(bl));
				return;
			}
			break;
		case MFRLIP_IE_MAGIC:
			// Cleared first, so a malformed element cannot leave an earlier frame's number behind.
			bl->rx_magic = 0;
			if (len != 6 || left < 6) {
				if (dbg(bl, MFR_DBG_TRACE))
					kern_log(LOG_DEBUG, "%s improper magic num field\n", nm(bl));
				return;
			}
			bl->rx_magic = be32_get(v);
			break;
		case MFRLIP_IE_TS:
			// Only what the echo buffer holds is kept; a longer value is
			// refused and counted, and nothing is echoed for it.
			if (vlen > MFRLIP_TS_MAX) {
				bl->ts_refused++;
				bl->rx_ts_len = 0;
				accept = false;
			} else {
				bl->rx_ts_len = uint8_t(len < 3 ? 0 : vlen);
				memcpy(bl->rx_ts, v, bl->rx_ts_len);
			}
			break;
		case MFRLIP_IE_VENDOR:
			// The limits keep the three identifier octets inside the element and the data inside
			// its 50-byte array. A length of 10 gives 3 identifier octets, 1 type octet and 4 data
			// octets.
			if (len >= 5 && len <= 50) {
				bl->vendor.present = 1;
				memcpy(bl->vendor.oui, v, 3);
				bl->vendor.type = len > 5 ? v[3] : 0;
				bl->vendor.len = uint8_t(len > 6 ? len - 6 : 0);
				memcpy(bl->vendor.data, v + 4, bl->vendor.len);
			} else {
				accept = false;
			}
			break;
		case MFRLIP_IE_CAUSE:
			if (len < 5 || left < 5)
				return;
			bl->cause_id = v[0];
			break;
		// Type 4 is stepped over without a bit, while an unknown type ends the parse.
		case 4:
			accept = false;
			break;
		default:
			return;
		}
		if (accept)
			bl->rx_info |= 1u << type;
		p += len;
		left -= len;
		prev = type;
	} while (left > 2 && prev <= 6);
}

void
mfrlip_input(mfr_bl *bl, const uint8_t *p, uint32_t len, uint32_t rx_sec, uint32_t rx_usec)
{
	const mfrlip_env &e = *bl->env;
	if (e.standby() || dbg(bl, MFR_DBG_NORX))
		return;
	if (!e.bundle_ready(bl) || len < 1)
		return;
	const uint8_t type = p[0];
	// Without this, elements of the previous frame would seem to belong to this one.
	bl->rx_info = 0;
	mfrlip_parse_packet(bl, p + 1, len - 1);
	if (dbg(bl, MFR_DBG_TRACE))
		kern_log(LOG_DEBUG, " %s: rcv %d magic=0x%x prev=0x%x\n", nm(bl), type, bl->rx_magic,
		    bl->tx_magic);
	if (bl->rx_info & (1u << MFRLIP_IE_MAGIC)) {
		bool looped = false;
		if (!dbg(bl, MFR_DBG_NOLOOP)) {
			// Our last number coming back means our own frame did. For hellos the number may also
			// be one the system gave to another link, and that lookup is made only when the first
			// test fails, because a match has the side effect of replacing the number.
			looped = bl->rx_magic == bl->tx_magic;
			// The engines' own hellos carry the system magic numbers.
			if (!looped && !dbg(bl, MFR_DBG_HWSTAMP) &&
			    (type == MFRLIP_HELLO || type == MFRLIP_HELLO_ACK))
				looped = e.system_magic(bl->rx_magic) != 0;
		}
		if (looped) {
			// One looped frame is only counted and still handled; the second without a good number
			// in between flags the device, takes the link down and is dropped. A frame without a
			// magic number leaves the count alone.
			if (++bl->loops > 1) {
				bl->loops = 0;
				e.set_dev_flag(bl, MFR_IFD_LOOPED, true);
				mfrlip_is_down(bl);
				return;
			}
		} else {
			bl->loops = 0;
			e.set_dev_flag(bl, MFR_IFD_LOOPED, false);
		}
	} else if (dbg(bl, MFR_DBG_TRACE)) {
		kern_log(LOG_DEBUG, "%s missing magic num\n", nm(bl));
	}
	// An unknown type must not reach RX_COUNTER, which has only 8 entries.
	if (type >= MFRLIP_ADD_LINK && type <= MFRLIP_REMOVE_LINK_ACK) {
		bl->counters[RX_COUNTER[type]]++;
		e.bundle_count(bl, RX_COUNTER[type]);
	}
	switch (type) {
	case MFRLIP_ADD_LINK:
		mfrlip_rx_add_link(bl);
		break;
	case MFRLIP_ADD_LINK_ACK:
		event(bl, MFRLIP_EV_RX_ADD_ACK);
		break;
	case MFRLIP_ADD_LINK_REJ:
		event(bl, MFRLIP_EV_RX_ADD_REJ);
		break;
	case MFRLIP_HELLO:
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s: rx hello packet with magic num: 0x%x\n", nm(bl), bl->rx_magic);
		event(bl, MFRLIP_EV_RX_HELLO);
		break;
	case MFRLIP_HELLO_ACK:
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s: rx hello-ack packet\n", nm(bl));
		event(bl, MFRLIP_EV_RX_HELLO_ACK, nullptr, rx_sec, rx_usec);
		break;
	case MFRLIP_REMOVE_LINK:
		event(bl, MFRLIP_EV_RX_REMOVE);
		break;
	case MFRLIP_REMOVE_LINK_ACK:
		event(bl, MFRLIP_EV_RX_REMOVE_ACK);
		break;
	default:
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s: mfrlip_input: got unknown msg type: %d\n", nm(bl), type);
		break;
	}
}

void
mfrlip_stop_timers(mfr_bl *bl)
{
	bl->timers = 0;
	bl->env->cancel(bl);
}

void
mfrlip_start(mfr_bl *bl)
{
	if (dbg(bl, MFR_DBG_TRACE))
		kern_log(LOG_DEBUG, "%s: mfrlip_start (flags: %x).\n", nm(bl), bl->env->ifl_flags(bl));
	// Timers go first, so that the ADD_LINK sent below arms a fresh ack interval. MFR_BL_JOINED is
	// kept, so a restart does not join the bundle twice.
	mfrlip_stop_timers(bl);
	bl->rtt = MFR_RTT_UNKNOWN;
	bl->loops = 0;
	bl->bl_lflags &= uint8_t(~MFR_BL_UP);
	bl->state = MFRLIP_DOWN;
	// A standby engine does not negotiate. The restart timer keeps re-arming in mfrlip_timeout and
	// leads back here once the engine is no longer standby.
	if (bl->env->standby())
		start_timer(bl, MFRLIP_T_RESTART, bl->t_ack_len);
	else
		event(bl, MFRLIP_EV_PH_ACT);
}

void
mfrlip_ev_phy_deact(mfr_bl *bl)
{
	// The caller must set the hard-down flag on the device before this call, or nothing happens.
	if (bl->env->dev_flags(bl) & MFR_IFD_HARDDOWN)
		event(bl, MFRLIP_EV_PH_DEACT);
}

void
mfrlip_ev_phy_act(mfr_bl *bl)
{
	const uint32_t df = bl->env->dev_flags(bl), lf = bl->env->ifl_flags(bl);
	if ((lf & MFR_IFL_DOWN) || (df & (MFR_IFD_HARDDOWN | MFR_IFD_DOWN))) {
		if (dbg(bl, MFR_DBG_TRACE))
			kern_log(LOG_DEBUG, "%s: IFD %s: NOT ACTIVE, IFD/IFL flags: 0x%x/%x\n",
			    "mfrlip_ev_phy_act", nm(bl), df, lf);
		return;
	}
	event(bl, MFRLIP_EV_PH_ACT);
}

void
mfrlip_ev_bl_act(mfr_bl *bl)
{
	// A hard-down device is let through: its link moves from DOWN_IDLE to DOWN and negotiates when
	// the device returns.
	if ((bl->env->ifl_flags(bl) & MFR_IFL_DOWN) || (bl->env->dev_flags(bl) & MFR_IFD_DOWN))
		return;
	if (bl->env->standby()) {
		mfrlip_replicated_up_down(bl, 0);
		return;
	}
	event(bl, MFRLIP_EV_BL_ACT);
}

void
mfrlip_ev_bl_deact(mfr_bl *bl, bool force)
{
	if (dbg(bl, MFR_DBG_TRACE | MFR_DBG_DEACT))
		kern_log(LOG_DEBUG, "%s, mfrlip_ev_bl_deact: cur_state=%d force=%d\n", nm(bl),
		    int(bl->state), int(force));
	if (bl->env->standby()) {
		mfrlip_replicated_up_down(bl, MFR_IFL_DOWN);
		return;
	}
	event(bl, MFRLIP_EV_BL_DEACT);
}

// Lets a standby engine follow the state in flags without sending anything. The timer left running
// sets what happens on takeover: a link that is up sends a HELLO at its next expiry and keeps its
// state, while one that is down restarts negotiation.
void
mfrlip_replicated_up_down(mfr_bl *bl, uint32_t flags)
{
	if (!bl->env->standby())
		return;
	mfrlip_stop_timers(bl);
	if (flags & (MFR_IFL_HARDDOWN | MFR_IFL_DOWN | MFR_IFL_LINKDOWN)) {
		mfrlip_is_down(bl);
		bl->state = MFRLIP_DOWN;
		start_timer(bl, MFRLIP_T_RESTART, bl->t_ack_len);
	} else {
		mfrlip_is_up(bl);
		bl->state = MFRLIP_UP;
		start_hello(bl);
	}
}

void
mfrlip_is_up(mfr_bl *bl)
{
	const mfrlip_env &e = *bl->env;
	const uint32_t lf = e.ifl_flags(bl);
	if (dbg(bl, MFR_DBG_TRACE))
		kern_log(LOG_DEBUG, "%s %s ifl_flags=0x%x bl_lflags=0x%x\n", "mfrlip_is_up", nm(bl), lf,
		    bl->bl_lflags);
	// Hard-down is cleared even on a unit that is administratively down, but such a unit goes no
	// further and does not join the bundle.
	e.set_ifl_flags(bl, lf & ~MFR_IFL_HARDDOWN);
	if (lf & MFR_IFL_DOWN)
		return;
	e.ifl_change(bl);
	if (!(bl->bl_lflags & MFR_BL_JOINED)) {
		kern_log(LOG_DEBUG, "%s %s \n", "mfrlip_is_up", nm(bl));
		e.link_op(bl, true);
	}
	// A bundle that refused the link (full, not ready, its slot held)
	// has no slot to bring up; the next verdict tries the join again.
	if (!(bl->bl_lflags & MFR_BL_JOINED))
		return;
	e.linkstate_op(bl, true);
	bl->bl_lflags |= MFR_BL_UP;
}

void
mfrlip_is_down(mfr_bl *bl)
{
	const mfrlip_env &e = *bl->env;
	const uint32_t lf = e.ifl_flags(bl);
	if (dbg(bl, MFR_DBG_DOWN))
		kern_log(LOG_DEBUG, "%s %s ifl_flags=0x%x bl_lflags=0x%x\n", "mfrlip_is_down", nm(bl), lf,
		    bl->bl_lflags);
	// Receiving is switched off by this flag, so the link is deliberately left as it is.
	if (dbg(bl, MFR_DBG_NORX))
		return;
	// The bundle is told only once per loss of the link. Membership remains, so the next
	// mfrlip_is_up skips the join.
	if ((bl->bl_lflags & (MFR_BL_JOINED | MFR_BL_UP)) == (MFR_BL_JOINED | MFR_BL_UP)) {
		e.linkstate_op(bl, false);
		bl->bl_lflags &= uint8_t(~MFR_BL_UP);
	}
	e.set_ifl_flags(bl, lf | MFR_IFL_HARDDOWN);
	// Tests the flags as they were before this call, so repeated calls on a unit that is already
	// down report nothing.
	if (!(lf & (MFR_IFL_HARDDOWN | MFR_IFL_DOWN | MFR_IFL_LINKDOWN)))
		e.ifl_change(bl);
}

void
mfrlip_timeout(mfr_bl *bl)
{
	if (dbg(bl, MFR_DBG_NOTIMER))
		return;
	const uint8_t bits = bl->timers;
	if (bits == (MFRLIP_T_HELLO | MFRLIP_T_ACK | MFRLIP_T_RESTART))
		kern_log(LOG_DEBUG, "%s: multiple timers active.\n", nm(bl));
	// Cleared before any event is raised: the handlers start timers again, and start_timer arms
	// only when no bit is set.
	bl->timers = 0;
	if (bl->env->standby()) {
		if (bl->state == MFRLIP_UP)
			start_hello(bl);
		else if (bl->state == MFRLIP_DOWN)
			start_timer(bl, MFRLIP_T_RESTART, bl->t_ack_len);
		return;
	}
	// A restart resets the state and timers, so other bits that expired with it are dropped.
	if (bits & MFRLIP_T_RESTART) {
		mfrlip_start(bl);
		return;
	}
	if (bits & MFRLIP_T_ACK)
		event(bl, bl->retry < bl->n_max_retry ? MFRLIP_EV_T_ACK_RETRY : MFRLIP_EV_T_ACK_NO_RETRY);
	if (bits & MFRLIP_T_HELLO)
		event(bl, MFRLIP_EV_T_HELLO);
}

void
mfrlip_print_event_state(mfr_bl *bl, uint8_t ev, uint32_t old)
{
	if (!dbg(bl, MFR_DBG_TRACE))
		return;
	// A value outside the name tables is printed as a number instead.
	if (ev >= 1 && ev <= 17 && old >= 1 && old <= 8 && bl->state >= 1 && bl->state <= 8)
		kern_log(LOG_DEBUG, "%s: event(%s): state (%s)=>(%s)\n", nm(bl), mfrlip_event_name(ev),
		    mfrlip_state_name(old), mfrlip_state_name(bl->state));
	else
		kern_log(LOG_DEBUG, "%s: invalid old/new state (%d/%d) or event%d\n", nm(bl), int(old),
		    int(bl->state), ev);
}

} // namespace kernel

#pragma once
// RDP: reliable, ordered record connections over TNP protocol 3. Each
// data segment is one record and takes one sequence number; records stay
// in the send buffer until acknowledged and are resent from there.
//
// Connection records live with their control block (tnp_pcb.h) and are
// used under the network stack's global serialisation.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct sockopt;
struct tcb;

// Header flags (byte 0) and the version in its low two bits.
enum : uint8_t {
	RDP_SYN = 0x80,
	RDP_ACK = 0x40,
	RDP_EACK = 0x20,
	RDP_RST = 0x10,
	RDP_NUL = 0x08,
	RDP_KEEPALIVE = 0x04,
	RDP_VERSION = 2,
};
inline constexpr int RDP_HDRLEN = 20;
inline constexpr int RDP_SYN_HDRLEN = 24;
inline constexpr uint16_t RDP_SYN_OPTIONS = 3;
inline constexpr uint16_t RDP_OPT_KEEPALIVE = 0x0002;

// The header as it travels (big-endian fields).
struct rdp_hdr {
	uint8_t flags;
	uint8_t hlen;	// 16-bit units
	uint16_t sport;
	uint16_t dport;
	uint16_t dlen;
	uint32_t seq;
	uint32_t ack;
	uint16_t sum;
	uint16_t max_outstanding;	// SYN only; else reserved
	uint16_t max_segsize;		// SYN only
	uint16_t options;		// SYN only
};
static_assert(sizeof(rdp_hdr) == 24);
static_assert(offsetof(rdp_hdr, seq) == 8);
static_assert(offsetof(rdp_hdr, ack) == 12);
static_assert(offsetof(rdp_hdr, sum) == 16);
static_assert(offsetof(rdp_hdr, max_segsize) == 20);

enum : uint8_t {
	RDP_STATE_CLOSED = 1,
	RDP_STATE_LISTEN = 2,
	RDP_STATE_SYN_SENT = 3,
	RDP_STATE_SYN_RCVD = 4,
	RDP_STATE_OPEN = 5,
	RDP_STATE_CLOSE_WAIT = 6,
};

struct rdp_conn {
	tcb *rc_tcb;
	rdp_conn *rc_fast_next;
	rdp_conn *rc_fast_prev;
	uint8_t rc_state;
	uint16_t rc_lport, rc_rport;	// network order
	uint16_t rc_peer_options;
	uint32_t snd_nxt;
	uint32_t snd_una;
	uint32_t snd_iss;
	uint16_t snd_max;
	uint32_t rc_last_una;
	// snd_nxt and snd_una when the outstanding records were last resent.
	uint32_t rc_recover;
	uint32_t rc_resent_una;
	uint32_t rcv_cur;
	uint32_t rcv_irs;
	uint16_t rcv_max;
	uint16_t rc_peer_segsize;
	uint16_t rc_segsize;
	uint16_t rc_retransmits;
	uint16_t rc_timer;
	uint16_t rc_idle;
	uint16_t rc_ka_timeout;
	uint16_t rc_ka_interval;
	uint8_t rc_out_of_order;
	// Acknowledgements in a row that repeat the last one while records
	// are outstanding: the peer dropped what came after a hole.
	uint8_t rc_dupacks;
	uint8_t rc_on_fastlist;
};

// Statistics, in this order.
enum : int {
	RDPS_RCVTOTAL, RDPS_RCVBADSUM, RDPS_RCVOUTWIN, RDPS_NOCONN, RDPS_ACKADVANCE,
	RDPS_RCVDROP, RDPS_SNDTOTAL, RDPS_RETRANSMIT, RDPS_UNUSED, RDPS_SNDACK,
	RDPS_CONNECTS, RDPS_RCVRST, RDPS_KAANSWERED, RDPS_KASENT, RDPS_NCOUNTERS,
};
extern uint64_t rdpstat[RDPS_NCOUNTERS];
extern struct socket *replication_sock;
extern int rdp_trace;

inline constexpr uint16_t RDP_MAX_OUTSTANDING = 16;
inline constexpr uint8_t RDP_DUPACK_RESEND = 3;
inline constexpr uint16_t RDP_SEGSIZE = 1500;
inline constexpr uint16_t RDP_KA_TIMEOUT_DEFAULT = 50;	// 100 ms units
inline constexpr uint16_t RDP_KA_INTERVAL_DEFAULT = 10;

const char *rdp_conn_sprintf_state(int state);
void rdp_init();
void rdp_fasttimo();
void rdp_slowtimo();
void rdp_hpri_timo();
void rdp_hpri_fast_timo();
int rdp_ctloutput(struct socket *so, sockopt *sopt);
void rdp_open(rdp_conn *rc, uint16_t max_outstanding, uint16_t segsize, bool passive);
void rdp_close(rdp_conn *rc);
void rdp_conn_destroy(rdp_conn *rc);
void rdp_conn_set_state(rdp_conn *rc, int state);
void rdp_conn_clear_remote(rdp_conn *rc);
void rdp_conn_init(rdp_conn *rc, tcb *cb);
[[nodiscard]] int rdp_output(tcb *cb);
[[nodiscard]] int rdp_retransmit(tcb *cb);
void rdp_sbdrop(rdp_conn *rc, int count);
int rdp_send(rdp_conn *rc, mbuf *seg, uint32_t seq, uint32_t ack, int len);
int rdp_send_syn(rdp_conn *rc, bool with_ack, uint32_t ack);
int rdp_send_ack(rdp_conn *rc, uint32_t seq, uint32_t ack);
int rdp_send_rst(rdp_conn *rc, uint32_t seq, uint32_t ack, bool with_ack);
int rdp_send_nul(rdp_conn *rc, uint32_t seq, uint32_t ack, bool with_ack);
int rdp_send_keepalive(rdp_conn *rc);
mbuf *rdp_addhdr(mbuf *data, uint8_t flags);
void tnp_rdp_input(mbuf *m);
int rdp_sb_winfull(struct socket *so);
bool rdp_rcv_seq_is_valid(const rdp_conn *rc, uint32_t seq, int state);
void rdp_print(const uint8_t *hdr, const char *label);
// A fresh initial sequence number (the microseconds of the current time).
uint32_t rdp_new_iss();

extern struct pr_usrreqs rdp_usrreqs;

} // namespace kernel

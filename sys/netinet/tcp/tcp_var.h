#pragma once
// The TCP control block, the time-wait record, the counters, the parsed
// options of a segment and the entry points the TCP files share. The
// control block is copied whole into net.inet.tcp.pcblist (with every
// kernel address replaced by an opaque identifier), so its order and
// widths are a format of their own, pinned below.
//
// Locks: tcbinfo's lock "tcp", then the PCB's lock, then socket buffers.

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sockaddr;
struct socket;
struct sockopt;
struct thread;
struct ucred;
struct pr_usrreqs;
struct secasvar;
struct keychain_elem;
struct sackhole;
struct tseg_qent;
struct ip;

// Connection states, numbered as RFC 793 names them.
enum : int32_t {
	TCPS_CLOSED = 0,
	TCPS_LISTEN = 1,
	TCPS_SYN_SENT = 2,
	TCPS_SYN_RECEIVED = 3,
	TCPS_ESTABLISHED = 4,
	TCPS_CLOSE_WAIT = 5,
	TCPS_FIN_WAIT_1 = 6,
	TCPS_CLOSING = 7,
	TCPS_LAST_ACK = 8,
	TCPS_FIN_WAIT_2 = 9,
	TCPS_TIME_WAIT = 10,
	TCP_NSTATES = 11,
};
inline bool TCPS_HAVERCVDSYN(int s) { return s >= TCPS_SYN_RECEIVED; }
inline bool TCPS_HAVEESTABLISHED(int s) { return s >= TCPS_ESTABLISHED; }
inline bool TCPS_HAVERCVDFIN(int s) { return s >= TCPS_TIME_WAIT || s == TCPS_CLOSE_WAIT ||
	s == TCPS_CLOSING || s == TCPS_LAST_ACK; }

// One SACK block, as the receiver keeps it to report.
struct sackblk {
	tcp_seq start;
	tcp_seq end;
};
static_assert(sizeof(sackblk) == 8);

struct tcpcb {
	tseg_qent *reass_queue;		// out-of-order entries, ascending
	int32_t reass_count;
	int32_t dupacks;
	callout *rexmt_timer;		// the five timers of the same zone item
	callout *persist_timer;
	callout *keep_timer;
	callout *msl2_timer;
	callout *delack_timer;
	inpcb *t_inpcb;
	int32_t t_state;
	uint32_t t_flags;
	tcp_seq snd_una, snd_max, snd_nxt, snd_up, snd_wl1, snd_wl2;
	tcp_seq iss, irs;
	tcp_seq rcv_nxt, rcv_adv;
	uint32_t rcv_wnd;
	tcp_seq rcv_up;
	uint32_t snd_wnd, snd_cwnd, snd_bwnd, snd_ssthresh;
	uint32_t snd_bandwidth;
	tcp_seq snd_recover;
	uint32_t t_maxopd;
	uint32_t send_mss;		// local cap on the MSS, 0 none
	uint32_t peer_mss;		// the peer's offer after its bounds, 0 none
	uint32_t t_rcvtime, t_starttime;
	int32_t t_rtttime;		// 0: nothing timed
	tcp_seq t_rtseq;
	int32_t t_bw_rtttime;
	tcp_seq t_bw_rtseq;
	int32_t t_rxtcur;
	uint32_t t_maxseg;
	int32_t t_srtt;			// ticks x 32
	int32_t t_rttvar;		// ticks x 16
	int32_t t_rxtshift;
	uint32_t t_rttmin, t_rttbest;
	uint32_t t_rttupdated;
	uint32_t max_sndwnd;
	int32_t t_softerror;
	uint8_t t_oobflags, t_iobc;
	uint8_t snd_scale, rcv_scale, request_r_scale, requested_s_scale;
	uint8_t t_pad0[2];
	uint32_t ts_recent, ts_recent_age;
	tcp_seq last_ack_sent;
	uint32_t snd_cwnd_prev, snd_ssthresh_prev;
	tcp_seq snd_recover_prev;
	uint32_t t_badrxtwin;
	uint8_t snd_limited;
	uint8_t t_pad1[3];
	uint32_t rcv_second, rcv_pps, rcv_byps;
	int32_t sack_enable;
	int32_t snd_numholes;
	sackhole *snd_holes_first;	// scoreboard, ascending
	sackhole **snd_holes_last;	// address of the last link
	tcp_seq snd_fack;
	int32_t rcv_numsacks;
	sackblk sackblks[TCP_MAXSACK];
	tcp_seq sack_newdata;
	sackhole *sack_nexthole;
	int32_t sack_bytes_rexmit;
	int32_t t_rttlow;
	secasvar *sav;			// held; keys segment authentication
	uint32_t rcv_ifl;		// unit the SYN arrived on
	uint8_t use_rcv_ifl;
	uint8_t t_pad2[3];
	uint32_t ts_delta;		// added to the tick clock in sent timestamps
	uint32_t ts_init_delta;
	uint16_t mss_config;		// 0 none, 0xffff the table's, else explicit
	uint16_t t_pad3;
};
static_assert(offsetof(tcpcb, t_inpcb) == 32);
static_assert(offsetof(tcpcb, t_state) == 36);
static_assert(offsetof(tcpcb, snd_una) == 44);
static_assert(offsetof(tcpcb, iss) == 68);
static_assert(offsetof(tcpcb, rcv_nxt) == 76);
static_assert(offsetof(tcpcb, snd_wnd) == 92);
static_assert(offsetof(tcpcb, t_maxopd) == 116);
static_assert(offsetof(tcpcb, t_rcvtime) == 128);
static_assert(offsetof(tcpcb, t_rxtcur) == 152);
static_assert(offsetof(tcpcb, t_srtt) == 160);
static_assert(offsetof(tcpcb, t_softerror) == 188);
static_assert(offsetof(tcpcb, t_oobflags) == 192);
static_assert(offsetof(tcpcb, snd_scale) == 194);
static_assert(offsetof(tcpcb, ts_recent) == 200);
static_assert(offsetof(tcpcb, snd_limited) == 228);
static_assert(offsetof(tcpcb, sack_enable) == 244);
static_assert(offsetof(tcpcb, snd_holes_first) == 252);
static_assert(offsetof(tcpcb, sackblks) == 268);
static_assert(offsetof(tcpcb, sack_newdata) == 316);
static_assert(offsetof(tcpcb, sav) == 332);
static_assert(offsetof(tcpcb, rcv_ifl) == 336);
static_assert(offsetof(tcpcb, ts_delta) == 344);
static_assert(offsetof(tcpcb, mss_config) == 352);
static_assert(sizeof(tcpcb) == 356);

// What one sender of challenge ACKs (RFC 5961) has spent of its budget
// in the current interval; zeroed, it starts a fresh interval.
struct tcp_challenge_budget {
	uint32_t tcb_start;		// tick the interval began
	uint32_t tcb_sent;		// challenge ACKs sent in it
};

// The zone item: the block followed by its five timers, one allocation
// per connection, and what stays out of the block's exported form.
struct tcpcb_mem {
	tcpcb tcb;
	callout tcpcb_mem_rexmt, tcpcb_mem_persist, tcpcb_mem_keep, tcpcb_mem_2msl,
	    tcpcb_mem_delack;
	tcp_challenge_budget tcpcb_mem_challenge;
};
static_assert(offsetof(tcpcb_mem, tcb) == 0);

// t_flags
enum : uint32_t {
	TF_ACKNOW = 0x00000001,
	TF_DELACK = 0x00000002,
	TF_NODELAY = 0x00000004,
	TF_NOOPT = 0x00000008,
	TF_SENTFIN = 0x00000010,
	TF_REQ_SCALE = 0x00000020,
	TF_RCVD_SCALE = 0x00000040,
	TF_REQ_TSTMP = 0x00000080,
	TF_RCVD_TSTMP = 0x00000100,
	TF_SACK_PERMIT = 0x00000200,
	TF_NEEDFIN = 0x00000800,
	TF_NOPUSH = 0x00001000,
	TF_MORETOCOME = 0x00010000,
	TF_ROUTE_HELD = 0x00020000,
	TF_LASTIDLE = 0x00040000,
	TF_RXWIN0SENT = 0x00080000,
	TF_FASTRECOVERY = 0x00100000,
	TF_WASFRECOVERY = 0x00200000,
	TF_FORCEDATA = 0x00800000,
	TF_SIGNATURE = 0x01000000,	// MD5 option on every segment
	TF_PMTUD = 0x02000000,
	TF_REXMT_TIMEDOUT = 0x04000000,
	TF_AUTH_OPTION = 0x08000000,	// key-chain option on every segment
	TF_ACTIVE_OPEN = 0x10000000,
};

// t_oobflags
enum : uint8_t { TCPOOB_HAVEDATA = 0x01, TCPOOB_HADDATA = 0x02 };

inline tcpcb *intotcpcb(inpcb *inp) { return static_cast<tcpcb *>(inp->inp_ppcb); }
inline tcpcb *sototcpcb(socket *so) { return intotcpcb(sotoinpcb(so)); }

// The time-wait record that replaces a block in TIME_WAIT.
struct tcptw {
	inpcb *tw_inpcb;
	tcp_seq snd_nxt, rcv_nxt, iss, irs;
	uint16_t last_win;		// already shifted by the receive scale
	uint16_t tw_so_options;
	ucred *tw_cred;
	uint32_t t_recent;		// timestamp to echo, 0 none
	uint32_t t_starttime;
	int32_t tw_time;		// expiry tick, 0 not on a list
	tcptw *tw_next;			// 2MSL list
	tcptw **tw_prev;
	secasvar *tw_sav;		// held: a signed connection's answers stay signed
};

inline tcptw *intotw(inpcb *inp) { return static_cast<tcptw *>(inp->inp_ppcb); }

// The connection key of a segment: what the SYN cache and the replies
// look connections up with. Addresses and ports in network order; an
// IPv4 address in the last 4 bytes.
struct in_conninfo {
	uint8_t inc_flags;		// 0x1: IPv6
	uint8_t inc_pad;
	uint16_t inc_fport;
	uint16_t inc_lport;
	uint16_t inc_rtbl_idx;		// 0xffff in a query: any table
	in_addr_pcb inc_faddr;
	in_addr_pcb inc_laddr;
};
static_assert(sizeof(in_conninfo) == 40);
enum : uint8_t { INC_ISIPV6 = 0x1 };

// The options of one segment, cleared before each parse.
struct tcpopt {
	uint32_t to_flags;
	uint32_t to_tsval;
	uint32_t to_tsecr;
	uint16_t to_mss;
	uint8_t to_wscale;
	uint8_t to_nsacks;
	const uint8_t *to_sacks;	// first block inside the segment
	uint8_t to_digest[28];		// MD5 signature or key-chain MAC
	uint8_t to_digest_len;
	uint8_t to_keyid;
};
enum : uint32_t {
	TOF_TS = 0x1,
	TOF_MSS = 0x10,
	TOF_SCALE = 0x20,
	TOF_SIGNATURE = 0x40,
	TOF_SACK = 0x100,		// SACK permitted
	TOF_AUTH = 0x200,		// key-chain authentication option
};
// A kind-101 option: kind, length, key id, then the MAC (at most 28).
constexpr int TCPOLEN_AUTH_MAX = 31;
constexpr int TCPOLEN_AUTH_MIN = 3;

// net.inet.tcp.stats: 94 counters named by position.
struct tcpstat {
	uint32_t tcps_connattempt;	// 0 connections initiated
	uint32_t tcps_accepts;		// 1 connections accepted
	uint32_t tcps_connects;		// 2 connections established
	uint32_t tcps_drops;		// 3 synchronised connections dropped
	uint32_t tcps_conndrops;	// 4 embryonic connections dropped
	uint32_t tcps_minmssdrops;	// 5 too many undersized segments
	uint32_t tcps_closed;		// 6 connections closed (drops included)
	uint32_t tcps_segstimed;	// 7
	uint32_t tcps_rttupdated;	// 8
	uint32_t tcps_delack;		// 9 delayed ACKs sent
	uint32_t tcps_timeoutdrop;	// 10 dropped by retransmit timeout
	uint32_t tcps_rexmttimeo;	// 11
	uint32_t tcps_persisttimeo;	// 12
	uint32_t tcps_keeptimeo;	// 13
	uint32_t tcps_keepprobe;	// 14
	uint32_t tcps_keepdrops;	// 15
	uint32_t tcps_sndtotal;		// 16 segments sent
	uint32_t tcps_sndpack;		// 17 data segments sent
	uint32_t tcps_sndbyte;		// 18
	uint32_t tcps_sndrexmitpack;	// 19
	uint32_t tcps_sndrexmitbyte;	// 20
	uint32_t tcps_sndrexmitbad;	// 21 retransmissions judged unnecessary
	uint32_t tcps_sndacks;		// 22 ACK-only segments
	uint32_t tcps_sndprobe;		// 23 window probes
	uint32_t tcps_sndurg;		// 24
	uint32_t tcps_sndwinup;		// 25
	uint32_t tcps_sndctrl;		// 26 SYN, FIN or RST
	uint32_t tcps_rcvtotal;		// 27
	uint32_t tcps_rcvpack;		// 28 in-sequence data segments
	uint32_t tcps_rcvbyte;		// 29
	uint32_t tcps_rcvbadsum;	// 30
	uint32_t tcps_rcvbadoff;	// 31
	uint32_t tcps_rcvmemdrop;	// 32
	uint32_t tcps_rcvshort;		// 33
	uint32_t tcps_rcvduppack;	// 34
	uint32_t tcps_rcvdupbyte;	// 35
	uint32_t tcps_rcvpartduppack;	// 36
	uint32_t tcps_rcvpartdupbyte;	// 37
	uint32_t tcps_rcvoopack;	// 38
	uint32_t tcps_rcvoobyte;	// 39
	uint32_t tcps_rcvpackafterwin;	// 40
	uint32_t tcps_rcvbyteafterwin;	// 41
	uint32_t tcps_rcvafterclose;	// 42
	uint32_t tcps_rcvwinprobe;	// 43
	uint32_t tcps_rcvdupack;	// 44
	uint32_t tcps_rcvacktoomuch;	// 45 ACKs for unsent data
	uint32_t tcps_rcvackpack;	// 46
	uint32_t tcps_rcvackbyte;	// 47
	uint32_t tcps_rcvwinupd;	// 48
	uint32_t tcps_pawsdrop;		// 49
	uint32_t tcps_predack;		// 50
	uint32_t tcps_preddat;		// 51
	uint32_t tcps_unused52;		// 52
	uint32_t tcps_cachedrtt;	// 53
	uint32_t tcps_cachedrttvar;	// 54
	uint32_t tcps_cachedssthresh;	// 55
	uint32_t tcps_usedrtt;		// 56
	uint32_t tcps_usedrttvar;	// 57
	uint32_t tcps_usedssthresh;	// 58
	uint32_t tcps_persistdrop;	// 59
	uint32_t tcps_badsyn;		// 60
	uint32_t tcps_mturesent;	// 61
	uint32_t tcps_listendrop;	// 62
	uint32_t tcps_badrst;		// 63 in-window resets ignored
	uint32_t tcps_sc_added;		// 64
	uint32_t tcps_sc_retransmitted;	// 65
	uint32_t tcps_sc_dupsyn;	// 66
	uint32_t tcps_sc_dropped;	// 67
	uint32_t tcps_sc_completed;	// 68
	uint32_t tcps_sc_bucketoverflow; // 69
	uint32_t tcps_sc_cacheoverflow;	// 70
	uint32_t tcps_sc_reset;		// 71
	uint32_t tcps_sc_stale;		// 72
	uint32_t tcps_sc_aborted;	// 73
	uint32_t tcps_sc_badack;	// 74
	uint32_t tcps_sc_unreach;	// 75
	uint32_t tcps_sc_zonefail;	// 76
	uint32_t tcps_unused77;		// 77
	uint32_t tcps_sc_recvcookie;	// 78
	uint32_t tcps_unused79;		// 79
	uint32_t tcps_unused80;		// 80
	uint32_t tcps_sack_recovery_episode; // 81
	uint32_t tcps_sack_rexmits;	// 82
	uint32_t tcps_sack_rexmit_bytes; // 83
	uint32_t tcps_sack_rcv_blocks;	// 84
	uint32_t tcps_sack_send_blocks;	// 85
	uint32_t tcps_sack_sboverflow;	// 86
	uint32_t tcps_rstack;		// 87 ACKs answering an in-window RST
	uint32_t tcps_synack;		// 88 ACKs answering an in-window SYN
	uint32_t tcps_sndrst;		// 89
	uint32_t tcps_addrdrop;		// 90 input's address checks
	uint32_t tcps_icmpignored;	// 91
	uint32_t tcps_authfail;		// 92 failed authentication
	uint32_t tcps_nokey;		// 93 no key-chain key active
};
static_assert(sizeof(tcpstat) == 376);
static_assert(offsetof(tcpstat, tcps_sndtotal) == 16 * 4);
static_assert(offsetof(tcpstat, tcps_rcvtotal) == 27 * 4);
static_assert(offsetof(tcpstat, tcps_badrst) == 63 * 4);
static_assert(offsetof(tcpstat, tcps_sack_recovery_episode) == 81 * 4);
static_assert(offsetof(tcpstat, tcps_authfail) == 92 * 4);
extern struct tcpstat tcpstat;

// One entry of net.inet.tcp.pcblist.
struct xtcpcb {
	uint32_t xt_len;		// 700
	inpcb xt_inp;
	tcpcb xt_tp;
	xsocket xt_socket;
	uint64_t xt_alignment_hack;
};
static_assert(sizeof(xtcpcb) == 700);

// TCP_INFO: the 236-byte connection summary.
struct tcp_info {
	uint8_t tcpi_state;
	uint8_t tcpi_pad0[4];
	uint8_t tcpi_options;		// 0x1 timestamps, 0x2 SACK, 0x4 window scaling
	uint8_t tcpi_scales;		// low nibble send, high nibble receive
	uint8_t tcpi_pad1[69];
	uint32_t tcpi_snd_ssthresh;
	uint32_t tcpi_snd_cwnd;
	uint8_t tcpi_pad2[12];
	uint32_t tcpi_rcv_space;	// rcv_wnd
	uint32_t tcpi_snd_wnd;
	uint32_t tcpi_snd_bwnd;
	uint8_t tcpi_pad3[128];
};
static_assert(offsetof(tcp_info, tcpi_options) == 5);
static_assert(offsetof(tcp_info, tcpi_snd_ssthresh) == 76);
static_assert(offsetof(tcp_info, tcpi_rcv_space) == 96);
static_assert(offsetof(tcp_info, tcpi_snd_bwnd) == 104);
static_assert(sizeof(tcp_info) == 236);

// TCP-level socket options (level IPPROTO_TCP).
enum : int {
	TCP_NODELAY = 1,
	TCP_MAXSEG = 2,
	TCP_NOPUSH = 4,
	TCP_NOOPT = 8,
	TCP_INFO = 0x20,
	TCP_PMTU_DISCOVERY = 0x40,
	TCP_RCV_IFL = 0x80,
	TCP_USE_RCV_IFL = 0x100,
	TCP_MSS_TABLE = 0x200,
	TCP_CONN_STATE = 0x400,
};

// ---- shared state and settings (net.inet.tcp.*) ----
extern inpcb_list tcb;			// tcbinfo's list
extern int tcp_mssdflt, tcp_v6mssdflt, tcp_minmss, tcp_minmssoverload;
extern int tcp_do_rfc1323, tcp_do_rfc3390, tcp_do_sack, tcp_send_mssdflt;
extern int tcp_delack_enabled, tcp_do_newreno, path_mtu_discovery;
extern int tcp_sack_maxholes, tcp_sack_globalmaxholes, tcp_sack_globalholes;
extern int tcp_reass_maxseg, tcp_reass_maxqlen, tcp_reass_qsize, tcp_reass_overflows;
extern int tcp_syncookies;
// Restart windows in segments (also the initial window without RFC 3390).
extern int tcp_slowstart_flightsize, tcp_local_slowstart_flightsize;
extern int tcp_insecure_rst, tcp_rst_syn_ack;
extern u_long tcp_sendspace, tcp_recvspace;
extern uma_zone_t tcpcb_zone, tcptw_zone, sack_hole_zone, tcp_reass_zone;
// Forwarding-engine tag hook of output, set at start-up where the
// platform needs it.
extern void (*tcp_platform_dependent)(tcpcb *tp, mbuf *m);

// ---- control blocks and common routines ----
void tcp_init();
void tcp_fini(void *arg, int howto);
void tcpip_fillheaders(inpcb *inp, void *ip_area, void *th);
mbuf *tcpip_maketemplate(inpcb *inp);
tcpcb *tcp_newtcpcb(inpcb *inp);
tcpcb *tcp_drop(tcpcb *tp, int error);
tcpcb *tcp_close(tcpcb *tp);
// Detaches a block as its socket's family does (IPv6 sockets release
// their IPv6 options too).
void tcp_pcbdetach(inpcb *inp);
// Progress on an IPv6 connection confirms its neighbour is reachable.
void tcp_nud_hint(const tcpcb *tp);
void tcp_discardcb(tcpcb *tp);
void tcp_drain();
tcp_seq tcp_new_isn(tcpcb *tp);
void tcp_isn_tick(void *arg);
void tcp_pcbinherit(const inpcb *listener, inpcb *inp);
void tcp_twstart(tcpcb *tp);
int tcp_twrecycleable(tcptw *tw);
tcptw *tcp_twclose(tcptw *tw, int reuse);
int tcp_twrespond(tcptw *tw, int flags);
void tcp_xmit_bandwidth_limit(tcpcb *tp, tcp_seq ack);
void tcp_set_maxseg(tcpcb *tp, int offer);
void tcp_msseval(tcpcb *tp);
// The foreign address has an interface route (a directly reachable
// destination) in the connection's table.
bool tcp_peer_on_link(const tcpcb *tp);
int ipsec_hdrsiz_tcp(tcpcb *tp);
// Frees a block's whole reassembly queue (discard and drain).
void tcp_reass_flush(tcpcb *tp);
// The ISN clock: its 10 ms callout starts with TCP and stops at shutdown.
void tcp_isn_init();
void tcp_isn_fini();
// The ISN state, shared by all connections under tcbinfo's lock.
extern uint8_t isn_secret[32];
extern int isn_last_reseed;
extern uint32_t isn_offset, isn_offset_old;
// Hands the PCB layer the time-wait reaper and options reader.
void tcp_tw_hooks_init();
// Settings of the common routines (net.inet.tcp.*).
extern int tcp_rttdflt, tcp_tcbhashsize, do_tcpdrain, icmp_may_rst, tcp_isn_reseed_interval;
extern int tcp_inflight_enable, tcp_inflight_debug, tcp_inflight_rttthresh, tcp_inflight_min,
    tcp_inflight_max, tcp_inflight_stab, tcp_do_source_quench;
// The connection's unit: rcv_ifl when the block follows it, else the
// null unit; and its route table through in_rtb_lookup.
uint32_t tcp_conn_ifl(const tcpcb *tp);

// An IPv6 socket address as the TCP sysctls read it (until the IPv6
// family brings its own); an IPv4-mapped address carries the IPv4 one in
// its last 4 bytes.
struct tcp_sockaddr6 {
	uint8_t sin6_len;	// 28
	uint8_t sin6_family;	// AF_INET6
	uint16_t sin6_port;	// network order
	uint32_t sin6_flowinfo;
	uint8_t sin6_addr[16];
	uint32_t sin6_scope_id;
};
static_assert(sizeof(tcp_sockaddr6) == 28 && offsetof(tcp_sockaddr6, sin6_addr) == 8);
inline bool
tcp_sin6_is_mapped(const tcp_sockaddr6 &s)
{
	for (int i = 0; i < 10; i++)
		if (s.sin6_addr[i] != 0)
			return false;
	return s.sin6_addr[10] == 0xff && s.sin6_addr[11] == 0xff;
}
inline uint32_t
tcp_sin6_v4(const tcp_sockaddr6 &s)
{
	uint32_t a;
	__builtin_memcpy(&a, s.sin6_addr + 12, 4);
	return a;
}

// ---- output ----
[[nodiscard]] int tcp_output(tcpcb *tp);
void tcp_setpersist(tcpcb *tp);
void tcp_parse_mtag(tcpcb *tp, mbuf *m);

// ---- replies, resets and control input ----
inpcb *tcp_notify(inpcb *inp, int error);
inpcb *tcp_drop_syn_sent(inpcb *inp, int error);
inpcb *tcp_mtudisc(inpcb *inp, int error);
void tcp_ctlinput(int cmd, sockaddr *sa, void *arg);
// ICMPv6's errors: sa is the quoted destination, arg the ip6ctlparam.
void tcp6_ctlinput(int cmd, sockaddr *sa, void *arg);
// ipgen: the header area of the segment answered (IPv4 or IPv6 header,
// then the TCP header th points into); m: that packet to reuse, or null
// to build a fresh one from the template the block gives.
int tcp_respond(tcpcb *tp, void *ipgen, tcphdr *th, mbuf *m, tcp_seq ack, tcp_seq seq,
    int flags);
void tcp_sendreset(mbuf *m, int hlen);
// The same for an IPv6 packet; off is the TCP header's offset, past any
// extension headers.
void tcp6_sendreset(mbuf *m, int off);
// The TCP checksum of the len-byte segment at off behind the IPv4 header
// at the packet's start: 0 over a segment whose sum is right.
uint16_t tcp_cksum4(const mbuf *m, int off, int len);

// ---- input ----
void tcp_input(mbuf *m, int off0);
// Challenge ACKs: whether the owner of b may send one more now (counted
// when it may). Each connection has its own budget, so no peer learns
// from its own answers how many another connection drew.
bool tcp_challenge_ack_ok(tcp_challenge_budget *b);
inline tcp_challenge_budget *
tcp_challenge_budget_of(tcpcb *tp)
{
	return &reinterpret_cast<tcpcb_mem *>(tp)->tcpcb_mem_challenge;
}
extern int tcp_challenge_ack_limit, tcp_challenge_ack_interval;
// The IPv6 input's entry: the segment is TCP6_INPUT_DONE once TCP took
// it, TCP6_INPUT_DROPPED when it was too short and is gone.
enum : int { TCP6_INPUT_DONE = 257, TCP6_INPUT_DROPPED = 258 };
int tcp6_input(mbuf **mp, int *offp, int proto);
// A segment for a PCB in TIME_WAIT (the PCB locked). 0: the segment was
// consumed and the PCB unlocked; 1: a new SYN closed the record and its
// PCB, and the caller looks the segment up again (it still owns it).
int tcp_timewait(tcptw *tw, tcpopt *to, tcphdr *th, mbuf *m, int tlen);
void tcp_newreno_partial_ack(tcpcb *tp, tcphdr *th);

// ---- reassembly, options, MSS and round-trip estimation ----
void tcp_reass_init();
int tcp_reass(tcpcb *tp, tcphdr *th, int *tlenp, mbuf *m);
void tcp_dooptions(tcpopt *to, const uint8_t *cp, int cnt, int is_syn, tcpcb *tp);
void tcp_pulloutofband(socket *so, tcphdr *th, mbuf *m, int off);
void tcp_mss(tcpcb *tp, int offer);
int tcp_mssopt(tcpcb *tp);
void tcp_xmit_timer(tcpcb *tp, int rtt);
// The one reassembly entry per out-of-order segment.
struct tseg_qent {
	tseg_qent *tqe_next;
	tseg_qent **tqe_prev;
	int32_t tqe_len;
	tcphdr *tqe_th;			// th_seq in host order
	mbuf *tqe_m;			// the data, headers dropped
};
static_assert(sizeof(tseg_qent) == 20);

// ---- SACK ----
struct sackhole {
	tcp_seq start;
	tcp_seq end;
	tcp_seq rxmit;
	sackhole *next;
	sackhole **prev;
};
static_assert(sizeof(sackhole) == 20);
void tcp_update_sack_list(tcpcb *tp, tcp_seq start, tcp_seq end);
void tcp_clean_sackreport(tcpcb *tp);
void tcp_sack_doack(tcpcb *tp, tcpopt *to, tcp_seq ack);
void tcp_sack_partialack(tcpcb *tp, tcphdr *th);
sackhole *tcp_sack_output(tcpcb *tp, int *bytes);
void tcp_sack_adjust(tcpcb *tp);
void tcp_free_sackholes(tcpcb *tp);

// ---- user requests and socket options ----
extern pr_usrreqs tcp_usrreqs;
[[nodiscard]] int tcp_ctloutput(socket *so, sockopt *sopt);
[[nodiscard]] int tcp_connect(tcpcb *tp, sockaddr *nam, thread *td);
// The active open to an IPv6 peer (nam an IPv6 socket address).
[[nodiscard]] int tcp6_connect(tcpcb *tp, sockaddr *nam, thread *td);
tcpcb *tcp_disconnect(tcpcb *tp);
tcpcb *tcp_usrclosed(tcpcb *tp);
void tcp_fill_info(tcpcb *tp, tcp_info *ti);

// ---- segment authentication ----
secasvar *tcp_getkey_subr(int is_ipv6, const char *table_name, const uint8_t *src,
    const uint8_t *dst, uint16_t sport, uint16_t dport, int use_dport);
secasvar *tcp_getkey(tcpcb *tp, const uint8_t *src, const uint8_t *dst, uint16_t sport,
    uint16_t dport, int use_dport);
void tcp_freekey(tcpcb *tp);
// Fills out (at most 28 bytes) with the segment's digest; th's checksum
// field and the option's digest bytes count as zero. Returns its length,
// or -1 when no key applies.
int tcp_compute_digest(mbuf *m, const void *ip, const tcphdr *th, int tcp_len, int data_off,
    uint8_t *out, secasvar *sav, const keychain_elem *element);
int tcp_digest_ok(mbuf *m, const void *ip, const tcphdr *th, int tcp_len, int data_off,
    const tcpopt *to, secasvar *sav, int is_auth);
int tcp_auth_ok(mbuf *m, const void *ip, const tcphdr *th, const tcpopt *to, int tcp_len,
    int data_off, uint32_t expected_flags, uint32_t opt_flags, secasvar *sav);

// ---- SYN cache (the caller holds tcbinfo's lock) ----
void syncache_init();
int syncache_add(in_conninfo *inc, tcpopt *to, tcphdr *th, socket **sop, mbuf *m, int tlen,
    int off);
// The segment's options, its TCP length and the offset of its data come
// with it, so that it is authenticated before it changes an entry.
int syncache_expand(in_conninfo *inc, tcpopt *to, tcphdr *th, socket **sop, mbuf *m, int tlen,
    int off);
void syncache_chkrst(in_conninfo *inc, tcpopt *to, tcphdr *th, mbuf *m, int tlen, int off);
// 0: the segment failed the entry's authentication and is dropped
// unanswered; 1: the sender is answered with a reset.
int syncache_badack(in_conninfo *inc, tcpopt *to, tcphdr *th, mbuf *m, int tlen, int off);
void syncache_unreach(in_conninfo *inc, tcphdr *th);

// ---- per-table MSS ----
struct rtb;
int tcpmss_get_mss_value(int family, const char *table_name, const uint8_t *peer,
    uint16_t local_port, uint8_t lr_index);
int tcpmss_rtb_aux_delete(rtb *t);

} // namespace kernel

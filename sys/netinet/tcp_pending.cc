// Stand-ins for the TCP entry points and settings while the TCP files are
// written side by side: each is weak, so the file that defines the real
// one replaces it at link time. This file goes once all of them exist.

#include "netinet/tcp_timer.h"
#include "netinet/tcp_var.h"
#include "netkey/key.h"
#include "sys/protosw.h"

namespace kernel {

// A strong definition elsewhere overrides a weak one without a duplicate-symbol error. For
// functions the match is by mangled C++ name, which includes the namespace and parameter types, so
// a definition whose parameters differ is a separate symbol and the weak body stays in use for
// callers of the old signature.
#define WEAK __attribute__((weak))

// The void bodies change nothing, so whatever a caller passes in is exactly as it was afterwards.
// Parameters are left unnamed because none is read.
WEAK void tcp_init() {}
WEAK void tcp_fini(void *, int) {}
WEAK void tcpip_fillheaders(inpcb *, void *, void *) {}
// Functions with a pointer result give null here, so a caller has to test the result before using
// it.
WEAK mbuf *tcpip_maketemplate(inpcb *) { return nullptr; }
WEAK tcpcb *tcp_newtcpcb(inpcb *) { return nullptr; }
WEAK tcpcb *tcp_drop(tcpcb *, int) { return nullptr; }
WEAK tcpcb *tcp_close(tcpcb *) { return nullptr; }
WEAK void tcp_discardcb(tcpcb *) {}
WEAK void tcp_drain() {}
WEAK tcp_seq tcp_new_isn(tcpcb *) { return 0; }
WEAK void tcp_isn_tick(void *) {}
WEAK void tcp_pcbinherit(const inpcb *, inpcb *) {}
WEAK void tcp_twstart(tcpcb *) {}
WEAK int tcp_twrecycleable(tcptw *) { return 0; }
// tcp_timewait casts this result away and returns 1 whatever comes back, so null does not alter
// its path.
WEAK tcptw *tcp_twclose(tcptw *, int) { return nullptr; }
WEAK int tcp_twrespond(tcptw *, int) { return 0; }
WEAK void tcp_xmit_bandwidth_limit(tcpcb *, tcp_seq) {}
WEAK void tcp_set_maxseg(tcpcb *, int) {}
WEAK void tcp_msseval(tcpcb *) {}
WEAK int ipsec_hdrsiz_tcp(tcpcb *) { return 0; }
WEAK uint32_t tcp_conn_ifl(const tcpcb *) { return 0; }
WEAK int tcp_output(tcpcb *) { return 0; }
WEAK void tcp_setpersist(tcpcb *) {}
WEAK void tcp_parse_mtag(tcpcb *, mbuf *) {}
WEAK inpcb *tcp_notify(inpcb *, int) { return nullptr; }
WEAK inpcb *tcp_drop_syn_sent(inpcb *, int) { return nullptr; }
WEAK inpcb *tcp_mtudisc(inpcb *, int) { return nullptr; }
WEAK void tcp_ctlinput(int, sockaddr *, void *) {}
WEAK int tcp_respond(tcpcb *, void *, tcphdr *, mbuf *, tcp_seq, tcp_seq, int) { return 0; }
WEAK void tcp_input(mbuf *, int) {}
WEAK int tcp6_input(mbuf **, int *, int) { return 0; }
// The definition in tcp_input_timewait.cc has the same parameter types and is strong, so it wins
// the link. Its 0 means the mbuf was freed and the PCB unlocked; its 1 leaves both to the caller.
WEAK int tcp_timewait(tcptw *, tcpopt *, tcphdr *, mbuf *, int) { return 0; }
WEAK void tcp_newreno_partial_ack(tcpcb *, tcphdr *) {}
WEAK void tcp_reass_init() {}
WEAK int tcp_reass(tcpcb *, tcphdr *, int *, mbuf *) { return 0; }
WEAK void tcp_dooptions(tcpopt *, const uint8_t *, int, int, tcpcb *) {}
WEAK void tcp_pulloutofband(socket *, tcphdr *, mbuf *, int) {}
WEAK void tcp_mss(tcpcb *, int) {}
WEAK int tcp_mssopt(tcpcb *) { return 0; }
WEAK void tcp_xmit_timer(tcpcb *, int) {}
WEAK void tcp_update_sack_list(tcpcb *, tcp_seq, tcp_seq) {}
WEAK void tcp_clean_sackreport(tcpcb *) {}
WEAK void tcp_sack_doack(tcpcb *, tcpopt *, tcp_seq) {}
WEAK void tcp_sack_partialack(tcpcb *, tcphdr *) {}
WEAK sackhole *tcp_sack_output(tcpcb *, int *) { return nullptr; }
WEAK void tcp_sack_adjust(tcpcb *) {}
WEAK void tcp_free_sackholes(tcpcb *) {}
WEAK int tcp_ctloutput(socket *, sockopt *) { return 0; }
WEAK int tcp_connect(tcpcb *, sockaddr *, thread *) { return 0; }
WEAK tcpcb *tcp_disconnect(tcpcb *) { return nullptr; }
WEAK tcpcb *tcp_usrclosed(tcpcb *) { return nullptr; }
WEAK void tcp_fill_info(tcpcb *, tcp_info *) {}
WEAK secasvar *tcp_getkey_subr(int, const char *, const uint8_t *, const uint8_t *, uint16_t, uint16_t, int) { return nullptr; }
WEAK secasvar *tcp_getkey(tcpcb *, const uint8_t *, const uint8_t *, uint16_t, uint16_t, int) { return nullptr; }
WEAK void tcp_freekey(tcpcb *) {}
WEAK int tcp_compute_digest(mbuf *, const void *, const tcphdr *, int, int, uint8_t *, secasvar *, const keychain_elem *) { return 0; }
WEAK int tcp_digest_ok(mbuf *, const void *, const tcphdr *, int, int, const tcpopt *, secasvar *, int) { return 0; }
WEAK int tcp_auth_ok(mbuf *, const void *, const tcphdr *, const tcpopt *, int, int, uint32_t, uint32_t, secasvar *) { return 0; }
WEAK void syncache_init() {}
// The socket ** argument is not written, so after a return of 0 the caller still sees the pointer
// it stored before the call.
WEAK int syncache_add(in_conninfo *, tcpopt *, tcphdr *, socket **, mbuf *, int, int) { return 0; }
WEAK int syncache_expand(in_conninfo *, tcphdr *, socket **, mbuf *) { return 0; }
WEAK void syncache_chkrst(in_conninfo *, tcphdr *) {}
WEAK void syncache_badack(in_conninfo *) {}
WEAK void syncache_unreach(in_conninfo *, tcphdr *) {}
WEAK int tcpmss_get_mss_value(int, const char *, const uint8_t *, uint16_t, uint8_t) { return 0; }
WEAK int tcpmss_rtb_aux_delete(rtb *) { return 0; }
WEAK void tcp_timer_init() {}
WEAK void tcp_timer_delack(void *) {}
WEAK void tcp_timer_2msl(void *) {}
WEAK void tcp_timer_keep(void *) {}
WEAK void tcp_timer_persist(void *) {}
WEAK void tcp_timer_rexmt(void *) {}
WEAK void tcp_slowtimo() {}
WEAK void tcp_timer_2msl_reset(tcptw *, int) {}
WEAK void tcp_timer_2msl_stop(tcptw *) {}
WEAK tcptw *tcp_timer_2msl_tw(int) { return nullptr; }
// The callback's own signature is part of this function's mangled name, so changing it means
// changing the declaration and every definition together.
WEAK void tcp_timer_activate(callout *, int, void (*)(void *), tcpcb *) {}
WEAK secasvar *key_allocsa(int, const uint8_t *, const uint8_t *, int, uint32_t, const char *) { return nullptr; }
WEAK void key_freesav(secasvar *) {}
WEAK uint8_t key_sa_alg(const secasvar *) { return 0; }
WEAK uint8_t key_sa_kind(const secasvar *) { return 0; }
WEAK const uint8_t *key_sa_key(const secasvar *, int *) { return nullptr; }
WEAK const char *key_sa_chain(const secasvar *, int *) { return nullptr; }
WEAK int key_digestlen(uint8_t) { return 0; }
// Neither output pointer is set here or in the lookup by id below; a caller that reads them after
// a 0 return needs to have initialised them first.
WEAK int keychain_elem_get_bytime(const char *, int, uint32_t, keychain_elem **, keychain **) { return 0; }
WEAK int keychain_elem_get_byid(const char *, int, uint8_t, keychain_elem **, keychain **) { return 0; }
WEAK keychain_elem *keychain_elem_time_next(keychain *, keychain_elem *) { return nullptr; }
WEAK uint32_t keychain_tolerance(const keychain *) { return 0; }
WEAK void ah_hmac_sha1_init(ah_mac_ctx *, const uint8_t *, int) {}
WEAK void ah_hmac_sha1_loop(ah_mac_ctx *, const uint8_t *, int) {}
WEAK void ah_hmac_sha1_result(ah_mac_ctx *, uint8_t *, int) {}
WEAK void ah_aes_cmac_init(ah_mac_ctx *, const uint8_t *, int) {}
WEAK void ah_aes_cmac_loop(ah_mac_ctx *, const uint8_t *, int) {}
WEAK void ah_aes_cmac_result(ah_mac_ctx *, uint8_t *, int) {}

// The struct keyword is needed because the variable has the same name as its type and hides it
// from here on. A variable's mangled name carries no type, so a mismatched definition elsewhere
// would still link.
WEAK struct tcpstat tcpstat;
WEAK inpcb_list tcb;
WEAK int tcp_mssdflt = TCP_MSS, tcp_v6mssdflt = TCP6_MSS, tcp_minmss = TCP_MINMSS;
WEAK int tcp_minmssoverload;
// An initializer covers only the name it follows: the first three start at 1, while
// tcp_send_mssdflt starts at 0.
WEAK int tcp_do_rfc1323 = 1, tcp_do_rfc3390 = 1, tcp_do_sack = 1, tcp_send_mssdflt;
WEAK int tcp_delack_enabled = 1, tcp_do_newreno = 1, path_mtu_discovery = 1;
WEAK int tcp_sack_maxholes = 128, tcp_sack_globalmaxholes = 65536, tcp_sack_globalholes;
WEAK int tcp_reass_maxseg, tcp_reass_maxqlen = 48, tcp_reass_qsize, tcp_reass_overflows;
WEAK int tcp_syncookies;
WEAK int tcp_insecure_rst, tcp_rst_syn_ack;
WEAK u_long tcp_sendspace = 32768, tcp_recvspace = 65536;
WEAK uma_zone_t tcpcb_zone, tcptw_zone, sack_hole_zone, tcp_reass_zone;
// Starts as a null function pointer, so it must be tested before it is called.
WEAK void (*tcp_platform_dependent)(tcpcb *, mbuf *);
WEAK pr_usrreqs tcp_usrreqs;
WEAK pr_usrreqs tcp6_usrreqs;
// A namespace-scope const is internal by default, and extern gives it the external linkage that
// weak requires. The 13 entries need TCP_MAXRXTSHIFT to be at least 12; a larger value would leave
// zero multipliers at the end. The factor doubles up to 512 at index 9, then holds.
WEAK extern const int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512,
    512, 512};
// The first five entries stay at 1, then the factor doubles from 2 at index 5 to 64 at index 10
// and holds.
WEAK extern const int tcp_syn_backoff[TCP_MAXRXTSHIFT + 1] = {1, 1, 1, 1, 1, 2, 4, 8, 16, 32, 64, 64,
    64};
// The sum of tcp_backoff: 1 through 256 add up to 511, and four entries of 512 add 2048, giving
// 2559. Nothing computes it, so it has to be updated by hand with the table.
WEAK extern const int tcp_totbackoff = 2559;
// All five start at 0. Until tcp_msl is assigned, the 2 * tcp_msl that tcp_timewait passes to
// tcp_timer_2msl_reset is also 0.
WEAK int tcp_keepinit, tcp_keepidle, tcp_keepintvl, tcp_delacktime, tcp_msl;
WEAK int tcp_rexmit_min, tcp_rexmit_slop, always_keepalive = 1;
WEAK int tcp_keepcnt = 8, tcp_maxidle, tcp_maxpersistidle;

} // namespace kernel

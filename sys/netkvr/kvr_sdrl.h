#pragma once
// The session data replication layer: every record a daemon writes on a
// replicated socket goes to the backup engine first, waits in the socket's
// held-record buffer, and reaches the protocol only once the backup has
// acknowledged it, so the backup holds every byte the network saw.
// Client 2 of the transport (wire type 1, connection 1).

#include <cstddef>
#include <cstdint>

#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_sock.h"

namespace kernel {

struct mbuf;
struct sockaddr;
struct socket;
struct thread;

constexpr uint8_t KVR_SDRL_VERSION = 1;

enum : uint8_t {
	KVR_SDRL_NULL_MSG = 0,
	KVR_SDRL_RECORD_REPLICATE = 1,
	KVR_SDRL_RCV_DATA_REPLICATE = 2,
	KVR_SDRL_SND_DATA_REPLICATE = 3,
	KVR_SDRL_ACK = 4,
	KVR_SDRL_HANDSHAKE_PARAMS = 5,
	KVR_SDRL_PRI_THROTTLE_REMOVE = 6,	// travels as an ACK of this type
	KVR_SDRL_N_SUBTYPES = 7,
};
extern const char *const kvr_sdrl_subtype_str[KVR_SDRL_N_SUBTYPES];

// SDRL flags of a replication message.
enum : uint16_t {
	KVR_SDRL_F_DONTROUTE = 0x1,
	KVR_SDRL_F_HANDSHAKE = 0x2,
	KVR_SDRL_F_MORE = 0x4,
	KVR_SDRL_F_RETRANSMIT = 0x8,
};

// Reject codes of an acknowledgement.
enum : uint8_t { KVR_SDRL_ACCEPT = 0, KVR_SDRL_REJ_THROTTLE = 6 };

// Handshake states of a primary (kvs_sdrl_state).
enum : uint8_t {
	KVR_SDRL_ST_NONE = 0,
	KVR_SDRL_ST_REPLICATING = 1,
	KVR_SDRL_ST_PARAMS_SENT = 5,
	KVR_SDRL_ST_RCV_DATA = 6,
	KVR_SDRL_ST_SND_DATA = 7,
};

// The replication message's fixed part (subtypes 1 to 3), big-endian;
// the address, the control and the data follow.
struct kvr_sdrl_repl_wire {
	kkcm_hdr hdr;
	uint8_t handle[8];
	uint8_t seq[4];
	uint8_t prflags[2];
	uint8_t sdflags[2];
	uint8_t alen[4];
	uint8_t clen[4];
	uint8_t dlen[4];
};
static_assert(sizeof(kvr_sdrl_repl_wire) == 40);
static_assert(offsetof(kvr_sdrl_repl_wire, seq) == 20 && offsetof(kvr_sdrl_repl_wire, alen) == 28);

struct kvr_sdrl_ack_wire {
	kkcm_hdr hdr;
	uint8_t handle[8];
	uint8_t acktype;
	uint8_t rej;
	uint8_t unused[2];
	uint8_t seq[4];
	uint8_t dlen[4];
	uint8_t flowseq[4];
	uint8_t rcvspace[4];
	uint8_t unused2[4];
};
static_assert(sizeof(kvr_sdrl_ack_wire) == 44);
static_assert(offsetof(kvr_sdrl_ack_wire, acktype) == 20 && offsetof(kvr_sdrl_ack_wire, seq) == 24);
static_assert(offsetof(kvr_sdrl_ack_wire, rcvspace) == 36);

struct kvr_sdrl_params_wire {
	kkcm_hdr hdr;
	uint8_t handle[8];
	uint8_t options[2];
	uint8_t linger[2];
	uint8_t snd_mbmax[4];
	uint8_t rcv_mbmax[4];
	uint8_t snd_lowat[4];
	uint8_t rcv_lowat[4];
	uint8_t snd_timeo[2];
	uint8_t rcv_timeo[2];
	uint8_t oqueue[4];
	uint8_t lrid[2];
	uint8_t unused[2];
};
static_assert(sizeof(kvr_sdrl_params_wire) == 52);
static_assert(offsetof(kvr_sdrl_params_wire, snd_timeo) == 40 &&
    offsetof(kvr_sdrl_params_wire, oqueue) == 44 && offsetof(kvr_sdrl_params_wire, lrid) == 48);

constexpr uint32_t KVR_SDRL_REPL_LEN = 40, KVR_SDRL_ACK_LEN = 44, KVR_SDRL_PARAMS_LEN = 52;
// The longest address a record may carry: fixed part and address share
// the header mbuf.
constexpr uint32_t KVR_SDRL_MAX_ADDR = 163;
// The pieces of a handshake stream.
constexpr uint32_t KVR_SDRL_HS_PIECE = 1000;
// The acknowledgement timer, in seconds.
constexpr int KVR_SDRL_ACK_TIMEOUT = 5;

// Handshake states of a secondary's receive snoop record.
enum : uint8_t {
	KVR_SDRL_SEC_ST_PARAMS_WAIT = 0,
	KVR_SDRL_SEC_ST_PARAMS_SET = 2,
	KVR_SDRL_SEC_ST_RCV_DATA = 3,
	KVR_SDRL_SEC_ST_SND_DATA = 4,
};

// The three messages in host order.
struct kvr_sdrl_repl {
	kvr_handle handle;
	uint32_t seq;
	uint16_t prflags, sdflags;
	uint32_t alen, clen, dlen;
};
struct kvr_sdrl_ack {
	kvr_handle handle;
	uint8_t acktype, rej;
	uint32_t seq, dlen, flowseq;
	int32_t rcvspace;
};
struct kvr_sdrl_params {
	kvr_handle handle;
	uint16_t options, linger;
	uint32_t snd_mbmax, rcv_mbmax, snd_lowat, rcv_lowat;
	uint16_t snd_timeo, rcv_timeo;
	uint32_t oqueue;
	uint16_t lrid;
};

void kvr_sdrl_repl_put(kvr_sdrl_repl_wire *w, uint8_t subtype, const kvr_sdrl_repl &r);
void kvr_sdrl_repl_get(const kvr_sdrl_repl_wire *w, kvr_sdrl_repl *r);
void kvr_sdrl_ack_put(kvr_sdrl_ack_wire *w, const kvr_sdrl_ack &a);
void kvr_sdrl_ack_get(const kvr_sdrl_ack_wire *w, kvr_sdrl_ack *a);
void kvr_sdrl_params_put(kvr_sdrl_params_wire *w, const kvr_sdrl_params &p);
void kvr_sdrl_params_get(const kvr_sdrl_params_wire *w, kvr_sdrl_params *p);

// Statistics: 64-bit counters from word 26 on, two words each.
enum kvr_sdrl_stat : int {
	KVR_SDRL_STAT_TEARDOWNS,
	KVR_SDRL_STAT_TEARDOWN_FAILS,
	KVR_SDRL_STAT_UNREPLS,
	KVR_SDRL_STAT_UNREPL_FAILS,
	KVR_SDRL_STAT_TIMEOUTS,
	KVR_SDRL_STAT_MSGS_SENT,
	KVR_SDRL_STAT_MSGS_RECEIVED,
	KVR_SDRL_STAT_MSGS_FAILED,
	KVR_SDRL_STAT_REPLS,
	KVR_SDRL_STAT_REPL_FAILS,
	KVR_SDRL_STAT_ACKS,
	KVR_SDRL_STAT_SETUPS,
	KVR_SDRL_STAT_HANDSHAKES,
	KVR_SDRL_STAT_HANDSHAKE_FAILS,
	KVR_SDRL_STAT_THROTTLES,
	KVR_SDRL_STAT_HS_MSGS_RCV,
	KVR_SDRL_STAT_HS_MSGS_SND,
	KVR_SDRL_STAT_SPLITS,
	KVR_SDRL_STAT_CLOSES,
	KVR_SDRL_STAT_CLOSE_FAILS,
	KVR_SDRL_STAT_MERGES,
	KVR_SDRL_STAT_COUNT,
};
constexpr int KVRSTAT_SDRL_FIRST = 26;
static_assert(KVRSTAT_SDRL_FIRST + 2 * KVR_SDRL_STAT_COUNT <= 92);
uint64_t kvr_sdrl_stat_get(kvr_sdrl_stat s);
void kvr_sdrl_count(kvr_sdrl_stat s);

extern int kvr_sdrl_dump_data;	// net.kvr.sdrl_dump_data
// The debug trace of one message (transport header first), from either
// engine; nothing below the debug level. The chain is only read.
void kvr_mbuf_print(mbuf *m);
void kvr_sdrl_params_trace(const kvr_sdrl_params &p);
extern int kvr_sdrl_sb_percent_scale;	// net.kvr.sdrl_sb_percent_scale, at least 100
extern int kvr_sdrl_tcp_unacked_size;	// net.kvr.sdrl_tcp_unacked_size
extern int kvr_sdrl_sec_data_copy;	// net.kvr.sdrl_sec_data_copy

// Queues one message, built big-endian: subtypes 1 to 5 only (22
// otherwise); a record arms the acknowledgement timer of k.
int kvr_sdrl_send_msg(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len);

// Client 2 of the transport.
void kvr_sdrl_init();
void kvr_sdrl_cleanup(int reason);
int kvr_sdrl_recv_msg(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len);

// The socket layer's send hook: 0 when the record was taken (it reaches
// the protocol once acknowledged); when replication of it fails, the
// socket is unreplicated and the record sent directly, and the result is
// that of the direct send.
int kvr_sdrl_replicate(kvsock *k, int flags, mbuf *data, sockaddr *addr, mbuf *control,
    thread *td);

// A new primary record for so: 17 when the socket already has one, the
// handle table's error, else 0 with the record linked and its handle.
[[nodiscard]] int kvr_sdrl_setup_primary(struct socket *so, kvr_handle *handle, thread *td,
    kvsock **out);
// Ends the socket's replication and releases its record (notify: the
// other engine is told).
void kvr_sdrl_so_teardown(struct socket *so, int notify);
// The socket layer's drain hook, before a close or the end of the send
// side: a replicating primary waits (at most two acknowledgement periods)
// until the backup has acknowledged the records it holds and they have
// gone to the protocol; one that cannot wait so long, or at all (a
// non-blocking socket, a signal), is unreplicated, which sends them.
void kvr_sdrl_so_drain(struct socket *so);
// 22 unless k is a primary datagram socket.
[[nodiscard]] int kvr_sdrl_pri_half_duplex(kvsock *k);

// IHA's calls.
int kvr_sdrl_pri_initialize(kvsock *k);
int kvr_sdrl_repl_functional(kvsock *k);
int kvr_sdrl_unrepl_socket(kvsock *k, int error);
void kvr_sdrl_int_timeout(void *k);

// The held-record buffer: 28 when the whole record does not fit (nothing
// is taken), 2 when there is no record to take.
[[nodiscard]] int kvr_sdrl_appendrecord(sockbuf *sb, mbuf *hdr, mbuf *control, mbuf *data);
[[nodiscard]] int kvr_sdrl_getrecord(kvsock *k, mbuf **hdr, mbuf **control, mbuf **data);
void kvr_sdrl_held_flush(kvsock *k);
// The control and data bytes of the held records are kept back from the
// socket's send space (the socket layer reads the reserve): a writer can
// have no more outstanding, held and in the send buffer together, than
// the buffer holds, so the twin (whose send buffer is at least as large)
// always has room for the records it is sent.
void kvr_sdrl_reserve_add(kvsock *k, int32_t bytes);

// The record of the handle a message names: 0, 82 for a delayed-free
// handle (the message dropped quietly), else the lookup's error, logged
// under fn.
int kvr_sdrl_handle_lookup(kvr_handle h, kvsock **k, const char *fn);
// Stores error in the socket and wakes its readers and writers.
void kvr_sdrl_socket_err_notify(struct socket *so, int error);

// The backup's side, as the master's dispatch and tear-down reach it.
struct kvr_sdrl_sec_ops {
	int (*recv_record)(mbuf *m, uint32_t len);
	int (*recv_handshake)(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len);
	int (*unreplicate)(kvsock *k, int error);
	void (*teardown)(kvsock *k, int notify);
};
extern const kvr_sdrl_sec_ops *kvr_sdrl_sec;
void kvr_sdrl_sec_install();

// The records of a snoop pair for two fresh sockets of one type: the
// receive snoop record (the twin, returned) holds the new handle, the
// send snoop record shares it. 17 when either socket has a record.
[[nodiscard]] int kvr_sdrl_pair_create(struct socket *rcv, struct socket *snd,
    kvr_handle *handle, kvsock **twin);
// The calling process's snoop pair: two new sockets of domain and type
// behind read-only descriptors, their records and the new handle.
[[nodiscard]] int kvr_sdrl_sec_split(int domain, int type, kvr_handle *handle, int *rfd,
    int *sfd, kvsock **twin);
// At switchover: the replicating pair of the two descriptors becomes the
// twin's socket alone, writable, behind *fd; the send snoop descriptor is
// closed. 22 for anything but one replicating pair.
[[nodiscard]] int kvr_sdrl_merge(int rfd, int sfd, int *fd);
// Closes both snoop descriptors: the second close's result.
int kvr_sdrl_sec_close(int rfd, int sfd);
// After a read from a throttled send snoop socket: asks the master to
// retransmit once the daemon has made room for what was held back.
void kvr_sdrl_sec_test_throttle(struct socket *so);

} // namespace kernel

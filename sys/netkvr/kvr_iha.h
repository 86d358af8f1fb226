#pragma once
// The init/handshake agent: pairs a primary socket on the master with its
// secondary twin on the backup, starts the three data layers of each in
// order, and ends replication of a socket on either side (kvr_unreplicate,
// the one way every part of replication gives a socket up).

#include <cstddef>
#include <cstdint>

#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_sock.h"

namespace kernel {

enum kvr_iha_state : uint8_t {
	KVR_IHA_ST_PRI_UNINITIALIZED = 0,
	KVR_IHA_ST_PRI_INIT = 1,
	KVR_IHA_ST_PRI_INIT_ACK = 2,
	KVR_IHA_ST_PRI_INITIALIZED = 3,
	KVR_IHA_ST_SEC_UNINITIALIZED = 4,
	KVR_IHA_ST_SEC_INIT = 5,
	KVR_IHA_ST_SEC_INITIALIZED = 6,
	KVR_IHA_ST_SEC_UNREPLICATED = 7,
};
extern const char *const kvr_init_st_str[8];

enum : uint8_t {
	KVR_IHA_IPC_SUBTYPE_INIT = 0,
	KVR_IHA_IPC_SUBTYPE_INIT_ACK = 1,
	KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC = 2,
	KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI = 3,
	KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC = 4,
	KVR_IHA_N_SUBTYPES = 5,
};
constexpr uint8_t KVR_IHA_VERSION = 2;

// The body after the header, big-endian.
struct kvr_iha_msg {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];	// the socket on the receiving engine
	uint8_t snd_handle[8];	// the socket on the sending engine
	uint8_t error;		// INIT_ACK only
};
static_assert(offsetof(kvr_iha_msg, rcv_handle) == 12 && offsetof(kvr_iha_msg, snd_handle) == 20);
static_assert(offsetof(kvr_iha_msg, error) == 28);
constexpr uint32_t KVR_IHA_MSGLEN = 28, KVR_IHA_ACKLEN = 29;

// INIT_ACK error codes.
enum : uint8_t {
	KVR_IHA_ACK_OK = 0,
	KVR_IHA_ACK_BAD_LEN = 1,
	KVR_IHA_ACK_BAD_VERSION = 2,
	KVR_IHA_ACK_NOT_SEC = 3,
	KVR_IHA_ACK_BAD_STATE = 4,
	KVR_IHA_ACK_HANDLE_MISMATCH = 5,
	KVR_IHA_ACK_BAD_RCV_HANDLE = 6,
	KVR_IHA_ACK_UNKNOWN_SND_HANDLE = 7,
};

// Statistics words of IHA (kvr_stats).
enum : int {
	KVRSTAT_IHA_BAD_SUBTYPE = 4,
	KVRSTAT_IHA_BAD_LEN = 5,
	KVRSTAT_IHA_BAD_VERSION = 6,
	KVRSTAT_IHA_PULLUP = 7,
	KVRSTAT_IHA_BAD_RCV_HANDLE = 8,
	KVRSTAT_IHA_UNKNOWN_SEC = 9,
	KVRSTAT_IHA_MISMATCH = 10,
	KVRSTAT_IHA_NOT_PRI = 11,
	KVRSTAT_IHA_NOT_SEC = 12,
	KVRSTAT_IHA_BAD_STATE = 13,
	KVRSTAT_IHA_SENT = 14,		// + subtype
	KVRSTAT_IHA_RECEIVED = 19,	// + subtype
	KVRSTAT_IHA_TIMEOUTS = 24,
	KVRSTAT_IHA_UNREPLICATED = 25,
};

extern int kvr_iha_timeout_value;	// net.kvr.iha.timeout_value, ticks
extern int kvr_iha_sdrl_init_dis;	// net.kvr.iha_sdrl_init_dis

// Client 1 of the transport: 0, or 1 when the handle table cannot be had.
int kvr_iha_init();
void kvr_iha_periodic();
void kvr_iha_cleanup(int reason);
int kvr_iha_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len);

[[nodiscard]] int kvr_iha_pri_sock_init(kvsock *k, const kvr_handle *sec);
int kvr_iha_pri_sock_uninit(kvsock *k);
void kvr_iha_pri_initm_timeout(void *k);

void kvr_iha_sdrl_pri_initialized(kvsock *k);
void kvr_iha_psrm_pri_initialized(kvsock *k);
void kvr_iha_prl_pri_initialized(kvsock *k);
void kvr_iha_sdrl_sec_initialized(kvsock *k);
void kvr_iha_psrm_sec_initialized(kvsock *k);
void kvr_iha_prl_sec_initialized(kvsock *k);

// -1 when the socket was already unreplicated, else 0.
int kvr_unreplicate(kvsock *k, int error, const char *text);
int kvr_iha_pri_send_unrepl_msg(kvsock *k, int failed);
int kvr_iha_sec_send_unrepl_msg(kvsock *k);

} // namespace kernel

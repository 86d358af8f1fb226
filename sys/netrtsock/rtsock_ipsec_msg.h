#pragma once
// The routing socket's IPsec messages: security associations (type 41),
// their per-interface counters (type 50), PKCS requests (type 42) and the
// card's answers (type 45), with the report registries of SA and PKCS
// listeners (report bits 26 and 17).
//
// Key blocks travel only to privileged sockets: every other reader of an
// SA (a get, a report, an ifstate-mode message) gets it with empty key
// blocks. Logs name lengths, never key or PKCS bytes.

#include "netrtsock/rtsock_registry.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;
struct mbuf;
struct rtcb;
struct rts_ifstate;

constexpr uint8_t RTS_SADB_TYPE = 41, RTS_PKCSREQ_TYPE = 42, RTS_PKCSREPLY_TYPE = 45,
	RTS_SADBS_TYPE = 50;
constexpr uint8_t RTS_IPSEC_VERSION = 89;
constexpr uint32_t RTS_SADB_FIXLEN = 88, RTS_SADBS_FIXLEN = 32;
constexpr uint16_t RTS_SADBS_MAX_IFLS = 150;

// The SA message: add, change and delete requests, get replies, reports
// and ifstate messages. Host byte order but the SPIs (see the builders).
struct rts_sadb_msg {
	rts_msghdr hdr;		// flags 1 for a private SA
	uint32_t spare24;
	uint16_t sa_index;
	uint16_t spare30;
	uint32_t subunit;
	uint32_t ifl_index;
	uint32_t word40;
	uint8_t af;
	uint8_t ttl;
	uint8_t byte46;
	uint8_t spare47;
	uint16_t satype;
	uint16_t mode;
	uint16_t direction;
	uint16_t spare54;
	uint32_t spi;
	uint32_t aux_spi;
	uint32_t replay;
	uint8_t proto;
	uint8_t name_len;	// with its NUL
	uint16_t auth_len;	// key bits / 8 + 4
	uint16_t iv_len;	// requests: count + 4; from the kernel: the count
	uint16_t enc_len;
	uint8_t src_len;
	uint8_t dst_len;
	uint8_t dev_len;	// with its NUL
	uint8_t bdev_len;	// with its NUL
	uint16_t further_len;	// requests only
	uint16_t rep_len;	// replication information (backup form only)
	uint32_t rep_word;
};
static_assert(sizeof(rts_sadb_msg) == RTS_SADB_FIXLEN);
static_assert(offsetof(rts_sadb_msg, sa_index) == 28 && offsetof(rts_sadb_msg, subunit) == 32);
static_assert(offsetof(rts_sadb_msg, af) == 44 && offsetof(rts_sadb_msg, satype) == 48);
static_assert(offsetof(rts_sadb_msg, spi) == 56 && offsetof(rts_sadb_msg, replay) == 64);
static_assert(offsetof(rts_sadb_msg, proto) == 68 && offsetof(rts_sadb_msg, auth_len) == 70);
static_assert(offsetof(rts_sadb_msg, src_len) == 76 && offsetof(rts_sadb_msg, further_len) == 80);
static_assert(offsetof(rts_sadb_msg, rep_word) == 84);

// The SA message's length: the fixed part and each item rounded up to 4;
// key blocks only with keys, replication information only with
// replication.
uint32_t rts_sadbmlen(const ipsec_sadb_entry *sa, bool replication, bool keys);
// Writes it into buf (rts_sadbmlen bytes, zeroed by the caller's
// allocation or not): the bytes written.
uint32_t rts_sadbmput(int op, uint32_t seq, const ipsec_sadb_entry *sa, uint8_t *buf,
    bool replication, bool keys);

// Deletion messages from a record's snapshot (rtsock_ipsec_ifstate.h).
struct sadb_del_ident;
uint32_t rts_sadbdelmlen(const sadb_del_ident *id);
uint32_t rts_sadbdelmput(const sadb_del_ident *id, uint8_t *buf);

// Handlers of types 41, 50 and 42: 0, an error, or -1 with a reply.
int rts_sadbmproc(void *message, mbuf **reply, rtcb *cb);
int rts_sadbsmproc(void *message, mbuf **reply, rtcb *cb);
int rts_pkcsreqmproc(void *message, mbuf **reply, rtcb *cb);

// SA reporters: callback(argument, SA, 0, op 1 add, 2 change, 3 delete);
// the report stops at the first non-zero result and returns it.
using rts_sadb_reporter_t = int (*)(void *arg, ipsec_sadb_entry *sa, int zero, int op);
extern rts_reporter_slot rts_sadbreporters[RTS_MAX_REPORTERS];
extern uint32_t rts_sadblisteners;
int rts_sadbregister(int flag, void *fn, void *arg);
int rts_sadbreport(ipsec_sadb_entry *sa, int zero, int op);
int rts_sadbreporter(void *list, ipsec_sadb_entry *sa, int zero, int op);

// PKCS reporters: callback(argument, op, crypto op, answer, length).
using rts_pkcs_reporter_t = void (*)(void *arg, int op, uint32_t crypto_op,
    const uint8_t *answer, uint32_t len);
extern rts_reporter_slot rts_pkcsreplyreporters[RTS_MAX_REPORTERS];
extern uint32_t rts_pkcsreplylisteners;
int rts_pkcsreplyregister(int flag, void *fn, void *arg);
// A card's answer goes to the socket that asked (owner, its rtcb) and to
// no other: PKCS listeners are counted, never sent another's answer.
void rts_pkcsreplyreport(int op, uint32_t crypto_op, const uint8_t *answer, uint32_t len,
    const void *owner);
void rts_pkcsreplyreporter(void *cb, int op, uint32_t crypto_op, const uint8_t *answer,
    uint32_t len);

// A type-45 message's items taken from the card's answer (values turned
// to most significant byte first).
struct rts_pkcs_reply {
	uint32_t reqid, op, status, verify;
	const uint8_t *item[14];
	uint16_t len[14];
	uint8_t bytes[2 * 256];
};
// Fills the record from the answer of len bytes: the message length, 0
// when an item runs past the answer.
uint32_t rts_pkcsreplymlen(uint32_t crypto_op, const uint8_t *answer, uint32_t len,
    rts_pkcs_reply *out);
uint32_t rts_pkcsreplymput(int op, const rts_pkcs_reply *r, uint8_t *buf);

// Start-up: installs the database's and the PKCS card's report hooks.
void rts_ipsec_init(void *);

} // namespace kernel

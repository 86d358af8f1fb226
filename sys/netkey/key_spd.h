#pragma once
// The PF_KEY security policy database, the acquire records that throttle
// requests for missing SAs, and the per-SA-type lists of registered
// sockets. Like the SA database it runs under the network lock and takes
// its times from the caller.

#include "netkey/key_db.h"

namespace kernel::keydb {

enum : uint8_t { IPSEC_DIR_ANY, IPSEC_DIR_INBOUND, IPSEC_DIR_OUTBOUND };
constexpr int IPSEC_DIR_COUNT = 3;
enum : uint32_t { IPSEC_SPSTATE_DEAD, IPSEC_SPSTATE_ALIVE };
enum : int {
	IPSEC_POLICY_DISCARD, IPSEC_POLICY_NONE, IPSEC_POLICY_IPSEC, IPSEC_POLICY_ENTRUST,
	IPSEC_POLICY_BYPASS,
};
enum : uint32_t { IPSEC_LEVEL_DEFAULT, IPSEC_LEVEL_USE, IPSEC_LEVEL_REQUIRE, IPSEC_LEVEL_UNIQUE };
constexpr uint32_t IPSEC_MANUAL_POLICYID_MAX = 0x3fff;
constexpr uint32_t IPSEC_MANUAL_REQID_MAX = 0x3fff;
constexpr int KEY_SATYPE_COUNT = 13;	// register lists for SA types 0 to 12

// Which traffic a policy covers.
struct secpolicyindex {
	uint8_t src[KEY_SOCKADDR_MAX];
	uint8_t dst[KEY_SOCKADDR_MAX];
	uint8_t prefs, prefd;
	uint16_t ul_proto;	// 255: any
};

struct secpolicy;

struct ipsecrequest {
	ipsecrequest *next;
	secasindex saidx;
	uint32_t level;
	secasvar *sav;		// held
	secpolicy *sp;
};

struct secpolicy {
	secpolicy *all_next;	// creation order
	secpolicy *tree_next;	// its direction's tree
	uint8_t dir;
	int readonly;
	int persist;
	int refcnt;
	secpolicyindex *spidx;	// null: no selector
	uint32_t id;
	void *so;		// never set
	uint32_t state;
	int policy;
	ipsecrequest *req;
	uint64_t created, lastused;
	uint64_t lifetime, validtime;	// seconds, 0: unlimited
};

// A socket's PF_KEY state: what SADB_X_PROMISC and SADB_REGISTER set.
struct key_sock {
	int promisc;
	int registered;	// SA types registered for
};

// Empties both databases, the acquire records and the register lists and
// makes the two default policies (fatal on failure).
void key_init(uint64_t now);
const secpolicy *key_default_policy(int family);	// 2 or 28

// A policy with refcnt 1 and the given id (above 0x3fff: treated as 0; 0:
// the next free kernel id), appended to the list of all; null when the id
// is in use or memory fails.
secpolicy *key_newsp(uint32_t id);
void key_freesp(secpolicy *sp);
// Appends an alive policy to the tree of its direction, which holds one
// reference.
void key_sp_insert(secpolicy *sp);
void key_sp_unlink(secpolicy *sp);
inline void key_sp_dead(secpolicy *sp) { sp->state = IPSEC_SPSTATE_DEAD; }
uint32_t key_newreqid();

// No control block caches a policy in this system, so a change of the
// database has no caches to invalidate.

// Lookups; each result holds one more reference.
secpolicy *key_allocsp(const secpolicyindex *spidx, uint8_t dir, uint64_t now);
secpolicy *key_getsp(const secpolicyindex *spidx, uint8_t dir);
secpolicy *key_getspbyid(uint32_t id);
bool key_spidx_match_masked(const secpolicyindex *sp, const secpolicyindex *pkt);
bool key_spidx_equal(const secpolicyindex *a, const secpolicyindex *b);
// The policies of the direction trees, directions 0, 1, 2, each in order;
// stops when fn returns false.
void key_foreach_sp(bool (*fn)(secpolicy *, void *), void *arg);

// One tick of policy aging: dead policies leave their trees, expired ones
// die and expire is told of each.
void key_timehandler_sp(uint64_t now, void (*expire)(secpolicy *));

// Acquire bookkeeping.
struct secacq {
	secacq *next;
	secasindex saidx;
	uint32_t seq;
	uint64_t created;
	uint32_t count;
};
struct secspacq {
	secspacq *next;
	secpolicyindex spidx;
	uint64_t created;
	uint32_t count;
};
// At most this many acquire records live at once (each one sends an
// ACQUIRE to every registered socket): past it a new SA index gets none
// until old ones expire.
constexpr uint32_t KEY_ACQ_MAX = 512;
secacq *key_getacq(const secasindex *saidx);
secacq *key_getacqbyseq(uint32_t seq);
secacq *key_newacq(const secasindex *saidx, uint64_t now);	// null: no memory, or full
secspacq *key_getspacq(const secpolicyindex *spidx);
secspacq *key_newspacq(const secpolicyindex *spidx, uint64_t now);
// Drops the records older than blockacq_lifetime.
void key_timehandler_acq(uint64_t now);

// Register lists: 0, 17 when the socket is on the list, 55 for memory.
int key_register_add(uint8_t satype, key_sock *ks);
// Takes the socket off every list.
void key_register_remove(key_sock *ks);
bool key_is_registered(uint8_t satype, const key_sock *ks);

} // namespace kernel::keydb

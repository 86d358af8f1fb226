#pragma once
// The PF_KEY security association database: SA heads keyed by SA index,
// SAs with their states, lifetimes and keys, the SPI hash, and the
// one-second aging. Times are seconds passed in by the caller so that the
// timer and the tests share one clock. Runs under the network lock.

#include "sys/types.h"

namespace kernel::keydb {

enum : uint8_t { SADB_SASTATE_LARVAL, SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_DEAD };
constexpr int SADB_SASTATE_COUNT = 4;
enum : uint8_t { SAH_MATURE = 1, SAH_DEAD = 3 };
enum : uint8_t { IPSEC_MODE_ANY = 0, IPSEC_MODE_TRANSPORT = 1, IPSEC_MODE_TUNNEL = 2 };
constexpr uint16_t IPSEC_PROTO_ANY = 255;
constexpr int KEY_SOCKADDR_MAX = 128;
constexpr int KEY_SANAME_LEN = 128;
constexpr int KEY_SPIHASH = 128;

// What names the wanted SA and keys the SA heads: two socket addresses
// (length byte, family byte, then the family's layout), protocol, mode,
// reqid and SA name.
struct secasindex {
	uint8_t src[KEY_SOCKADDR_MAX];
	uint8_t dst[KEY_SOCKADDR_MAX];
	uint16_t proto;
	uint8_t mode;
	uint32_t reqid;
	char name[KEY_SANAME_LEN];
};

// The 32-byte lifetime record, laid out as its extension is.
struct key_lifetime {
	uint16_t len;
	uint16_t exttype;
	uint32_t allocations;
	uint64_t bytes;
	uint64_t addtime;
	uint64_t usetime;
};
static_assert(sizeof(key_lifetime) == 32);

struct secreplay {
	uint64_t count;
	uint32_t wsize;		// window, bytes
	uint64_t seq;
	uint64_t lastseq;
	uint8_t *bitmap;	// wsize bytes, null when wsize is 0
	uint32_t overflow;
};

struct secashead;

struct secasvar {
	secasvar *all_next;	// list of all SAs, by id
	secasvar *state_next;	// its head's list of its state
	secasvar *hash_next;	// SPI bucket
	int refcnt;
	uint8_t state;
	uint8_t auth;
	uint8_t enc;
	uint8_t authkeytype;
	uint8_t chain_ref;	// holds a reference on the key chain it names
	uint32_t spi;		// network order
	uint32_t flags;
	uint8_t *key_auth;	// extension copies: header and key bits
	uint16_t key_auth_len;	// bytes
	uint8_t *key_enc;
	uint16_t key_enc_len;
	uint8_t *iv;
	uint16_t ivlen;
	uint8_t *sched;		// key schedule, built by the transforms
	uint32_t schedlen;
	secreplay *replay;
	uint64_t created;
	key_lifetime *lft_c;
	key_lifetime *lft_h;
	key_lifetime *lft_s;
	uint32_t seq;
	uint32_t pid;
	secashead *sah;
	uint32_t id;
	char name[KEY_SANAME_LEN];
};

struct secashead {
	secashead *next;	// newest first
	secasindex saidx;
	uint8_t state;
	secasvar *savtree[SADB_SASTATE_COUNT];
};

// The engine's tunables (net.key).
struct key_tunables {
	int debug = 0;
	int spi_trycnt = 1000;
	int spi_minval = 0x100;
	int spi_maxval = 0x0fffffff;
	int larval_lifetime = 30;
	int blockacq_count = 10;
	int blockacq_lifetime = 20;
	int esp_keymin = 256;
	int esp_auth = 0;
	int ah_keymin = 128;
	int preferred_oldsa = 1;
};
extern key_tunables key_tun;

// Comparison kinds of SA indexes.
enum class saidx_cmp { exact, mode_reqid, head };
bool key_cmpsaidx(const secasindex *a, const secasindex *b, saidx_cmp kind);

// Protocol of an SA type; 0 for a type with none.
uint16_t key_satype2proto(uint8_t satype);

secashead *key_newsah(const secasindex *saidx);
// Frees the head once none of its SAs is held; false when it must wait.
bool key_delsah(secashead *sah);
secashead *key_getsah(const secasindex *saidx);

// A new LARVAL SA under sah, from a message of type msgtype (GETSPI: SPI
// 0; ADD: spi, network order). 0 or an errno; on error nothing is kept.
int key_newsav(uint8_t msgtype, uint32_t spi, uint32_t seq, uint32_t pid, uint8_t authkeytype,
    secashead *sah, uint64_t now, secasvar **out);
// Moves the SA to the front of its head's list for state.
void key_sa_chgstate(secasvar *sav, uint8_t state);
// Sets the SPI of a LARVAL SA made by GETSPI and rehashes it.
void key_setspi(secasvar *sav, uint32_t spi);
// Drops a reference; at zero the SA goes, its keys zeroed.
void key_freesav(secasvar *sav);
// Copies a key extension (header and bits) into the SA; replaces any
// earlier one, zeroing it. 0 or ENOBUFS.
int key_setkey(secasvar *sav, bool auth, const uint8_t *ext, uint16_t len);

// Sets the hard or soft lifetime: seconds after creation and byte limit
// (0: none). 0 or ENOBUFS.
int key_setlifetime(secasvar *sav, bool hard, uint64_t addtime, uint64_t bytes);

// Releases keys and IV (zeroed), replay record and hard and soft lifetimes.
void key_clear_saval(secasvar *sav);
// Socket addresses equal by family rules; ports only when asked.
bool key_sockaddr_eq(const uint8_t *a, const uint8_t *b, bool ports);

// The SA for TCP segment authentication and the packet paths: one more
// reference, or null. Addresses are the raw 4 or 16 bytes.
secasvar *key_allocsa(int family, const uint8_t *src, const uint8_t *dst, uint16_t proto,
    uint32_t spi, const char *name);
secasvar *key_getsavbyspi(secashead *sah, uint32_t spi);
// Whether any live SA of the database has this SPI.
bool key_spi_used(uint32_t spi);

void key_sa_recordxfer(secasvar *sav, uint32_t len, uint64_t now);

// One tick of the aging; expire is told of each SA that turns DYING.
void key_timehandler_sa(uint64_t now, void (*expire)(secasvar *));

// Marks every head dead and every SA of the given protocol (255: all)
// DEAD, releasing the database's references.
void key_flush_sa(uint16_t proto);

// Walks the SA heads; stops when fn returns false.
void key_foreach_sah(bool (*fn)(secashead *, void *), void *arg);
// Live SA count, for accounting and tests.
int key_sa_count();

} // namespace kernel::keydb

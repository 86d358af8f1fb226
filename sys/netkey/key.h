#pragma once
// Security associations and key chains as TCP segment authentication
// uses them: the PF_KEY database's TCP-signature SAs, found by addresses,
// SPI (the listening side's port) and route table name, and set through
// PF_KEY or net.key.tcp_sa; key-chain elements by time and key id; and
// the keyed MACs.
//
// An SA stays valid while its reference is held. The key chains are a
// fixed set of slots that is never freed: a pointer to a key-chain element
// always points at an element record (a concurrent change of the chain
// can at worst make one digest wrong).

#include "sys/types.h"

namespace kernel {

struct secasvar;	// what TCP holds of a PF_KEY SA
struct keychain;

// Authentication algorithms of an association.
enum : uint8_t {
	SADB_AALG_TCP_MD5 = 252,	// RFC 2385 signature
	SADB_AALG_SHA1HMAC = 3,
	SADB_AALG_AES_CMAC = 9,
};
// Association kinds.
enum : uint8_t { SADB_SAKIND_PLAIN = 0, SADB_SAKIND_KEYCHAIN = 2 };

constexpr int KEY_MAXKEYLEN = 80;	// plain key bytes (RFC 2385 keys up to 80)
constexpr int KEYCHAIN_NAMELEN = 40;	// characters of a chain name
constexpr int KEY_TABLE_NAMELEN = 32;	// route-table name with its NUL

// One element of a key chain.
struct keychain_elem {
	uint32_t kce_start;		// start time, seconds, network order
	uint8_t kce_keyid;
	uint8_t kce_keylen;
	uint8_t kce_key[64];
};
static_assert(sizeof(keychain_elem) == 72);

// Sets up the store's lock before any other call; later calls do nothing.
void key_init(void *);

// A held association for (family, source, destination, protocol, SPI,
// table name), or null. Addresses are 4 or 16 bytes by family; source is
// this system's address. A null table name means "default".
secasvar *key_allocsa(int family, const uint8_t *src, const uint8_t *dst, int proto,
    uint32_t spi, const char *table_name);
// Drops a reference of key_allocsa; null is ignored.
void key_freesav(secasvar *sav);
// What the holder reads of an association.
uint8_t key_sa_alg(const secasvar *sav);
uint8_t key_sa_kind(const secasvar *sav);
const uint8_t *key_sa_key(const secasvar *sav, int *len);	// plain key bytes
const char *key_sa_chain(const secasvar *sav, int *len);	// key-chain name
// Digest bytes by algorithm: 12 for 3 and 9, 16 for the MD5 signature (252).
int key_digestlen(uint8_t alg);

// The chain of a name (at most 40 characters up to a NUL) in *chain, null
// when there is none; always 0.
int keychain_get(const char *name, int name_len, keychain **chain);
// By time: 0 and the element with the latest start time not after seconds
// (unsigned); -1 when every element starts later; ENOENT for an unknown
// chain. On failure the outputs are left alone. chain may be null.
int keychain_elem_get_bytime(const char *name, int name_len, uint32_t seconds,
    keychain_elem **elem, keychain **chain);
// By key id: 0 with the element and its chain (each set only when given),
// or ENOENT for an unknown chain or id.
int keychain_elem_get_byid(const char *name, int name_len, uint8_t keyid, keychain_elem **elem,
    keychain **chain);
// The element with the next greater start time, or null; the first one
// for a null element.
keychain_elem *keychain_elem_time_next(keychain *chain, keychain_elem *elem);
uint32_t keychain_tolerance(const keychain *chain);	// seconds

// Keyed MACs over a key; results truncated to len bytes (at most 20 for
// HMAC-SHA-1, 16 for AES-CMAC). The context lives on the caller's stack.
struct ah_mac_ctx {
	uint8_t state[512];
} __attribute__((aligned(8)));
void ah_hmac_sha1_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len);
void ah_hmac_sha1_loop(ah_mac_ctx *ctx, const uint8_t *data, int len);
void ah_hmac_sha1_result(ah_mac_ctx *ctx, uint8_t *out, int len);
// AES-128-CMAC (RFC 4493); a key that is not 16 bytes is first reduced to
// 16 as RFC 4615 does.
void ah_aes_cmac_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len);
void ah_aes_cmac_loop(ah_mac_ctx *ctx, const uint8_t *data, int len);
void ah_aes_cmac_result(ah_mac_ctx *ctx, uint8_t *out, int len);

// ---- configuration from user space (privileged writes; never read back) ----

// net.key.tcp_sa: one record per write.
enum : uint8_t { KEY_SA_ADD = 1, KEY_SA_DELETE = 2, KEY_SA_FLUSH = 3 };
struct key_tcp_sa_msg {
	uint8_t ksm_op;			// KEY_SA_*
	uint8_t ksm_family;		// 2 or 28
	uint8_t ksm_alg;		// 252 (or 1) MD5 signature, 3 HMAC-SHA-1, 9 AES-CMAC
	uint8_t ksm_kind;		// 0 plain key, 2 key chain
	uint16_t ksm_spi;		// the listening side's port, host order
	uint16_t ksm_keylen;		// bytes of ksm_key: key, or chain name
	uint8_t ksm_src[16];		// this system's address
	uint8_t ksm_dst[16];		// the peer's
	char ksm_table[KEY_TABLE_NAMELEN];	// route table; "" is "default"
	uint8_t ksm_key[KEY_MAXKEYLEN];
};
static_assert(sizeof(key_tcp_sa_msg) == 152);
static_assert(__builtin_offsetof(key_tcp_sa_msg, ksm_src) == 8);
static_assert(__builtin_offsetof(key_tcp_sa_msg, ksm_table) == 40);
static_assert(__builtin_offsetof(key_tcp_sa_msg, ksm_key) == 72);

// net.key.keychain: one record per write.
enum : uint8_t {
	KEYCHAIN_ADD = 1,		// name, tolerance
	KEYCHAIN_DELETE = 2,		// name
	KEYCHAIN_UPDATE = 3,		// name, tolerance
	KEYCHAIN_FLUSH = 6,		// every chain
	KEYCHAIN_ELEM_ADD = 7,		// name, key id, start, key (replaces the id)
	KEYCHAIN_ELEM_DELETE = 8,	// name, key id
};
struct keychain_msg {
	uint8_t kcm_op;			// KEYCHAIN_*
	uint8_t kcm_keyid;
	uint8_t kcm_keylen;		// 0 to 64
	uint8_t kcm_pad;
	uint32_t kcm_tolerance;		// seconds
	uint32_t kcm_start;		// seconds, host order
	char kcm_name[KEYCHAIN_NAMELEN + 4];	// NUL-terminated
	uint8_t kcm_key[64];
};
static_assert(sizeof(keychain_msg) == 120);
static_assert(__builtin_offsetof(keychain_msg, kcm_name) == 12);
static_assert(__builtin_offsetof(keychain_msg, kcm_key) == 56);

// The operations behind the two sysctls, for the handlers and tests;
// errno results, nothing changed on error.
[[nodiscard]] int key_tcp_sa_apply(const key_tcp_sa_msg *msg);
[[nodiscard]] int keychain_apply(const keychain_msg *msg);

} // namespace kernel

#pragma once
// Security associations and key chains as TCP segment authentication
// uses them: a small store keyed by addresses, protocol, SPI and route
// table name (settable through net.key.tcp_sa until the PF_KEY socket
// exists), key-chain elements by time and key id, and the keyed MACs.

#include "sys/types.h"

namespace kernel {

struct secasvar;
struct keychain;

// Authentication algorithms of an association.
enum : uint8_t {
	SADB_AALG_TCP_MD5 = 1,		// RFC 2385 signature
	SADB_AALG_SHA1HMAC = 3,
	SADB_AALG_AES_CMAC = 9,
};
// Association kinds.
enum : uint8_t { SADB_SAKIND_PLAIN = 0, SADB_SAKIND_KEYCHAIN = 2 };

// One element of a key chain.
struct keychain_elem {
	uint32_t kce_start;		// start time, seconds, network order
	uint8_t kce_keyid;
	uint8_t kce_keylen;
	uint8_t kce_key[64];
};

// A held association for (family, source, destination, protocol, SPI,
// table name), or null. Addresses are 4 or 16 bytes by family.
secasvar *key_allocsa(int family, const uint8_t *src, const uint8_t *dst, int proto,
    uint32_t spi, const char *table_name);
void key_freesav(secasvar *sav);
// What the holder reads of an association.
uint8_t key_sa_alg(const secasvar *sav);
uint8_t key_sa_kind(const secasvar *sav);
const uint8_t *key_sa_key(const secasvar *sav, int *len);	// plain key bytes
const char *key_sa_chain(const secasvar *sav, int *len);	// key-chain name
// Digest bytes by algorithm: 12 for 3 and 9, 16 for the MD5 signature.
int key_digestlen(uint8_t alg);

int keychain_elem_get_bytime(const char *name, int name_len, uint32_t seconds,
    keychain_elem **elem, keychain **chain);
int keychain_elem_get_byid(const char *name, int name_len, uint8_t keyid, keychain_elem **elem,
    keychain **chain);
keychain_elem *keychain_elem_time_next(keychain *chain, keychain_elem *elem);
uint32_t keychain_tolerance(const keychain *chain);	// seconds

// Keyed MACs over a key record; results truncated to len bytes.
struct ah_mac_ctx {
	uint8_t state[512];
};
void ah_hmac_sha1_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len);
void ah_hmac_sha1_loop(ah_mac_ctx *ctx, const uint8_t *data, int len);
void ah_hmac_sha1_result(ah_mac_ctx *ctx, uint8_t *out, int len);
void ah_aes_cmac_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len);
void ah_aes_cmac_loop(ah_mac_ctx *ctx, const uint8_t *data, int len);
void ah_aes_cmac_result(ah_mac_ctx *ctx, uint8_t *out, int len);

} // namespace kernel

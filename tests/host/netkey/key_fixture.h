/*
 * Empties the key store before a case and builds the association and keychain messages that a case
 * then applies. Both builders start from a zeroed message, so fields they do not set stay zero.
 */
#pragma once
// The key store, empty before each case.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "netkey/key.h"

namespace kernel {

inline void
key_store_setup()
{
	// key_init runs once per process, while both flushes run on every call.
	static bool ready;
	if (!ready) {
		key_init(nullptr);
		ready = true;
	}
	key_tcp_sa_msg f = {};
	f.ksm_op = KEY_SA_FLUSH;
	EXPECT_EQ(key_tcp_sa_apply(&f), 0);
	keychain_msg c = {};
	c.kcm_op = KEYCHAIN_FLUSH;
	EXPECT_EQ(keychain_apply(&c), 0);
}

// An IPv4 TCP association local -> peer for port spi.
inline key_tcp_sa_msg
sa_msg(uint8_t op, const uint8_t local[4], const uint8_t peer[4], uint16_t spi,
    const std::string &key, uint8_t kind = SADB_SAKIND_PLAIN, uint8_t alg = SADB_AALG_TCP_MD5,
    const char *table = "")
{
	key_tcp_sa_msg m = {};
	m.ksm_op = op;
	m.ksm_family = 2;
	m.ksm_alg = alg;
	m.ksm_kind = kind;
	m.ksm_spi = spi;
	// The length keeps the key's full size, while the copy below stops at the size of the field.
	m.ksm_keylen = uint16_t(key.size());
	memcpy(m.ksm_src, local, 4);
	memcpy(m.ksm_dst, peer, 4);
	// Copying one byte less than the field keeps its last zero, so a long name is cut but still
	// terminated.
	strncpy(m.ksm_table, table, sizeof m.ksm_table - 1);
	memcpy(m.ksm_key, key.data(), std::min(key.size(), sizeof m.ksm_key));
	return m;
}

inline keychain_msg
chain_msg(uint8_t op, const char *name, uint32_t tolerance = 0, uint8_t keyid = 0,
    uint32_t start = 0, const std::string &key = "")
{
	keychain_msg m = {};
	m.kcm_op = op;
	strncpy(m.kcm_name, name, sizeof m.kcm_name - 1);
	m.kcm_tolerance = tolerance;
	m.kcm_keyid = keyid;
	m.kcm_start = start;
	m.kcm_keylen = uint8_t(key.size());
	memcpy(m.kcm_key, key.data(), std::min(key.size(), sizeof m.kcm_key));
	return m;
}

} // namespace kernel

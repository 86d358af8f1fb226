#pragma once
// PF_KEY version 2 messages (RFC 2367) as this system lays them out: a
// 24-byte base header (keytype and authkeytype follow the RFC fields) and
// a 144-byte SA extension (an SA name follows the RFC fields). Lengths of
// the header and of every extension are in 8-byte units. The checker
// below is what every message written on a PF_KEY socket passes before
// its handler sees it.

#include "sys/types.h"

namespace kernel {

constexpr uint8_t PF_KEY_V2 = 2;
constexpr uint32_t PFKEY_MSG_MAX = 2048;	// bytes of one message

struct sadb_msg {
	uint8_t sadb_msg_version;
	uint8_t sadb_msg_type;
	uint8_t sadb_msg_errno;
	uint8_t sadb_msg_satype;
	uint16_t sadb_msg_len;		// 8-byte units
	uint16_t sadb_msg_reserved;
	uint32_t sadb_msg_seq;
	uint32_t sadb_msg_pid;
	uint32_t sadb_msg_keytype;	// 1 SA and policy messages, 2 key chains
	uint32_t sadb_msg_authkeytype;	// 2: KEY_AUTH holds a key-chain name
};
static_assert(sizeof(sadb_msg) == 24);

struct sadb_ext {
	uint16_t sadb_ext_len;		// 8-byte units
	uint16_t sadb_ext_type;
};

struct sadb_sa {
	uint16_t sadb_sa_len;
	uint16_t sadb_sa_exttype;
	uint32_t sadb_sa_spi;		// network order
	uint8_t sadb_sa_replay;		// window in bytes
	uint8_t sadb_sa_state;
	uint8_t sadb_sa_auth;
	uint8_t sadb_sa_encrypt;
	uint32_t sadb_sa_flags;
	char sadb_sa_name[128];		// NUL-terminated
};
static_assert(sizeof(sadb_sa) == 144);

struct sadb_lifetime {
	uint16_t sadb_lifetime_len;
	uint16_t sadb_lifetime_exttype;
	uint32_t sadb_lifetime_allocations;
	uint64_t sadb_lifetime_bytes;
	uint64_t sadb_lifetime_addtime;
	uint64_t sadb_lifetime_usetime;
};
static_assert(sizeof(sadb_lifetime) == 32);

struct sadb_address {
	uint16_t sadb_address_len;
	uint16_t sadb_address_exttype;
	uint8_t sadb_address_proto;	// 255: any
	uint8_t sadb_address_prefixlen;
	uint16_t sadb_address_reserved;
	// a socket address follows, padded to 8
};
static_assert(sizeof(sadb_address) == 8);

struct sadb_key {
	uint16_t sadb_key_len;
	uint16_t sadb_key_exttype;
	uint16_t sadb_key_bits;
	uint16_t sadb_key_reserved;
	// bits / 8 key bytes follow, padded to 8
};
static_assert(sizeof(sadb_key) == 8);

struct sadb_ident {
	uint16_t sadb_ident_len;
	uint16_t sadb_ident_exttype;
	uint16_t sadb_ident_type;	// 4: a socket address follows
	uint16_t sadb_ident_reserved;
	uint32_t sadb_ident_id[2];
};
static_assert(sizeof(sadb_ident) == 16);

struct sadb_spirange {
	uint16_t sadb_spirange_len;
	uint16_t sadb_spirange_exttype;
	uint32_t sadb_spirange_min;
	uint32_t sadb_spirange_max;
	uint32_t sadb_spirange_reserved;
};
static_assert(sizeof(sadb_spirange) == 16);

struct sadb_x_policy {
	uint16_t sadb_x_policy_len;
	uint16_t sadb_x_policy_exttype;
	uint16_t sadb_x_policy_type;	// 0 discard, 1 none, 2 ipsec, 3 entrust, 4 bypass
	uint8_t sadb_x_policy_dir;
	uint8_t sadb_x_policy_reserved;
	uint32_t sadb_x_policy_id;
	uint32_t sadb_x_policy_reserved2;
	// IPsec requests follow
};
static_assert(sizeof(sadb_x_policy) == 16);

// One IPsec request of a policy: len in bytes, a multiple of 8; the
// tunnel's source and destination socket addresses may follow.
struct sadb_x_ipsecrequest {
	uint16_t sadb_x_ipsecrequest_len;
	uint16_t sadb_x_ipsecrequest_proto;	// 50, 51, 108
	uint8_t sadb_x_ipsecrequest_mode;	// 1 transport, 2 tunnel
	uint8_t sadb_x_ipsecrequest_level;
	uint16_t sadb_x_ipsecrequest_reqid;
};
static_assert(sizeof(sadb_x_ipsecrequest) == 8);

struct sadb_x_sa2 {
	uint16_t sadb_x_sa2_len;
	uint16_t sadb_x_sa2_exttype;
	uint8_t sadb_x_sa2_mode;
	uint8_t sadb_x_sa2_reserved1;
	uint16_t sadb_x_sa2_reserved2;
	uint32_t sadb_x_sa2_sequence;
	uint32_t sadb_x_sa2_reqid;
};
static_assert(sizeof(sadb_x_sa2) == 16);

// A proposal's head; 72-byte combinations follow.
struct sadb_prop {
	uint16_t sadb_prop_len;
	uint16_t sadb_prop_exttype;
	uint8_t sadb_prop_replay;
	uint8_t sadb_prop_reserved[3];
};
static_assert(sizeof(sadb_prop) == 8);

struct sadb_comb {
	uint8_t sadb_comb_auth;
	uint8_t sadb_comb_encrypt;
	uint16_t sadb_comb_flags;
	uint16_t sadb_comb_auth_minbits;
	uint16_t sadb_comb_auth_maxbits;
	uint16_t sadb_comb_encrypt_minbits;
	uint16_t sadb_comb_encrypt_maxbits;
	uint32_t sadb_comb_reserved;
	uint32_t sadb_comb_soft_allocations;
	uint32_t sadb_comb_hard_allocations;
	uint64_t sadb_comb_soft_bytes;
	uint64_t sadb_comb_hard_bytes;
	uint64_t sadb_comb_soft_addtime;
	uint64_t sadb_comb_hard_addtime;
	uint64_t sadb_comb_soft_usetime;
	uint64_t sadb_comb_hard_usetime;
};
static_assert(sizeof(sadb_comb) == 72);
static_assert(__builtin_offsetof(sadb_comb, sadb_comb_soft_bytes) == 24);

// The head of a supported-algorithms extension; 8-byte entries follow.
struct sadb_supported {
	uint16_t sadb_supported_len;
	uint16_t sadb_supported_exttype;
	uint32_t sadb_supported_reserved;
};
static_assert(sizeof(sadb_supported) == 8);

struct sadb_alg {
	uint8_t sadb_alg_id;
	uint8_t sadb_alg_ivlen;
	uint16_t sadb_alg_minbits;
	uint16_t sadb_alg_maxbits;
	uint16_t sadb_alg_reserved;
};
static_assert(sizeof(sadb_alg) == 8);

// Message types.
enum : uint8_t {
	SADB_RESERVED, SADB_GETSPI, SADB_UPDATE, SADB_ADD, SADB_DELETE, SADB_GET, SADB_ACQUIRE,
	SADB_REGISTER, SADB_EXPIRE, SADB_FLUSH, SADB_DUMP, SADB_X_PROMISC, SADB_X_PCHANGE,
	SADB_X_SPDUPDATE, SADB_X_SPDADD, SADB_X_SPDDELETE, SADB_X_SPDGET, SADB_X_SPDACQUIRE,
	SADB_X_SPDDUMP, SADB_X_SPDFLUSH, SADB_X_SPDSETIDX, SADB_X_SPDEXPIRE, SADB_X_SPDDELETE2,
	SADB_MAX = SADB_X_SPDDELETE2,
};

// Extension types.
enum : uint16_t {
	SADB_EXT_SA = 1, SADB_EXT_LIFETIME_CURRENT, SADB_EXT_LIFETIME_HARD, SADB_EXT_LIFETIME_SOFT,
	SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST, SADB_EXT_ADDRESS_PROXY, SADB_EXT_KEY_AUTH,
	SADB_EXT_KEY_ENCRYPT, SADB_EXT_IDENTITY_SRC, SADB_EXT_IDENTITY_DST, SADB_EXT_SENSITIVITY,
	SADB_EXT_PROPOSAL, SADB_EXT_SUPPORTED_AUTH, SADB_EXT_SUPPORTED_ENCRYPT,
	SADB_EXT_SPIRANGE, SADB_X_EXT_KMPRIVATE, SADB_X_EXT_POLICY, SADB_X_EXT_SA2,
	SADB_EXT_MAX = SADB_X_EXT_SA2,
};

// SA types.
enum : uint8_t {
	SADB_SATYPE_UNSPEC = 0, SADB_SATYPE_AH = 2, SADB_SATYPE_ESP = 3, SADB_X_SATYPE_IPCOMP = 9,
	SADB_X_SATYPE_TCPSIGNATURE = 11,
};

// A checked message split by extension: each present extension's place
// and length in bytes (absent: null and 0).
struct key_msghdr {
	const sadb_msg *msg;
	const uint8_t *ext[SADB_EXT_MAX + 1];
	uint16_t extoff[SADB_EXT_MAX + 1];
	uint16_t extlen[SADB_EXT_MAX + 1];
};

// Checks a whole message of len bytes as written on a PF_KEY socket (one
// of keytype 1) and splits it. The result is the write's error: 55 when
// it is too long or shorter than its header, 22 when its extensions do
// not hold together (both without a reply); or 0, with *reply the error
// the sender gets in an error reply (0: the handler of its type takes it).
int key_check(const uint8_t *buf, uint32_t len, key_msghdr *out, int *reply);

// Whether a message type has a handler (the kernel-only types have none).
bool key_has_handler(uint8_t type);

} // namespace kernel

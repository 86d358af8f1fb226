#pragma once
// Key-chain messages: PF_KEY messages of keytype 2, an 80-byte header in
// host byte order followed by elements, answered to their writer alone.
// Key-chain SAs hold references on the chains they name.

#include "netkey/key.h"

namespace kernel {

constexpr int KEYCHAIN_NAMEFIELD = KEYCHAIN_NAMELEN + 1;
constexpr uint8_t KEYCHAIN_F_DEAD = 0x10;

struct keychain_msghdr {
	uint8_t kcm_version;		// 2
	uint8_t kcm_type;
	uint8_t kcm_errno;
	uint8_t kcm_satype;
	uint16_t kcm_len;		// 8-byte units
	uint16_t kcm_reserved;
	uint32_t kcm_seq;
	uint32_t kcm_pid;
	uint32_t kcm_keytype;		// 2
	uint32_t kcm_authkeytype;
	uint32_t kcm_op;		// KEYCHAIN_* and the read operations below
	uint8_t kcm_errorid;		// key id where a multi-element operation stopped
	uint8_t kcm_flags;		// the chain's, in replies
	uint16_t kcm_entries;
	uint32_t kcm_tolerance;
	char kcm_keychain[KEYCHAIN_NAMEFIELD];
	uint8_t kcm_pad1;
	uint8_t kcm_keyid;		// op 9; op 8's key-id list starts here
	uint8_t kcm_pad2;
};
static_assert(sizeof(keychain_msghdr) == 80);
static_assert(__builtin_offsetof(keychain_msghdr, kcm_op) == 24);
static_assert(__builtin_offsetof(keychain_msghdr, kcm_tolerance) == 32);
static_assert(__builtin_offsetof(keychain_msghdr, kcm_keychain) == 36);
static_assert(__builtin_offsetof(keychain_msghdr, kcm_keyid) == 78);

// The operations beyond those of the sysctl records.
enum : uint8_t {
	KEYCHAIN_GET_ENTRIES = 4,
	KEYCHAIN_ELEM_GET = 9,
	KEYCHAIN_ELEM_FLUSH = 10,
	KEYCHAIN_GET_NEXT_ENTRIES = 11,
};

// Runs one key-chain message of len bytes written by process pid. The
// result is the operation's errno; *reply is the answer (its errno set),
// to be released with keychain_reply_free, or null when memory failed.
int keychain_parse(const uint8_t *msg, uint32_t len, uint32_t pid, uint8_t **reply,
    uint32_t *reply_len);
void keychain_reply_free(uint8_t *reply, uint32_t len);

// References of key-chain SAs: 0, or ENOENT when no live chain has the name.
int keychain_ref(const char *name, int name_len);
// Drops one reference; a deleted chain goes with its last one.
void keychain_deref(const char *name, int name_len);
// The chain's flags and reference count, for tests; false when unknown.
bool keychain_state(const char *name, uint8_t *flags, int *refcount);

} // namespace kernel

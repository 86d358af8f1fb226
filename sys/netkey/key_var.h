#pragma once
// The key store's own sizes and lock.

#include "crypto/crypto_wipe.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

constexpr int KEY_MAXSA = 64;		// association slots
constexpr int KEY_MAXCHAIN = 16;	// key chains
constexpr int KEYCHAIN_MAXELEM = 32;	// elements of a chain

// Guards the association slots, their reference counts and the chains;
// a leaf lock, taken inside the TCP locks.
extern mtx key_mtx;
// Guards the PF_KEY databases: policies, SA heads and SAs, the acquire
// and register lists. The socket's requests, the timer, TCP's lookups and
// the packet paths take it; key_mtx nests inside it, and it is held while
// the replies go to the PF_KEY sockets.
extern mtx key_db_mtx;
// Set once the key engine has started: before, the packet paths find no
// policy or SA in its databases.
extern bool key_db_ready;

} // namespace kernel

namespace kernel {

// Key material is cleared with the crypto layer's wipe.
inline void
key_wipe(void *p, size_t len)
{
	crypto_wipe(p, len);
}

} // namespace kernel

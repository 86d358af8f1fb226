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

} // namespace kernel

namespace kernel {

// Key material is cleared with the crypto layer's wipe.
inline void
key_wipe(void *p, size_t len)
{
	crypto_wipe(p, len);
}

} // namespace kernel

// What the handlers and the kernel's own messages share: SA types,
// address extensions, and the way out for kernel-originated messages.

#include "netkey/key_reply.h"

namespace kernel::keydb {

// Turns protocol numbers into SA types, moves socket addresses into and out of address extensions,
// and hands the kernel's own messages to one callback, dropping them while it is null.
key_emit_fn key_kernel_emit;
void *key_kernel_arg;

void
key_kernel_send(const uint8_t *msg, uint32_t len)
{
	if (key_kernel_emit != nullptr)
		key_kernel_emit(msg, len, KEY_SENDUP_REGISTERED, key_kernel_arg);
}

uint8_t
key_proto2satype(uint16_t proto)
{
	switch (proto) {
	case 51: return SADB_SATYPE_AH;
	case 50: return SADB_SATYPE_ESP;
	case 108: return SADB_X_SATYPE_IPCOMP;
	case 6: return SADB_X_SATYPE_TCPSIGNATURE;
	default: return 0;
	}
}

void
key_copy_sockaddr(uint8_t *to, const key_msghdr *mh, uint16_t type)
{
	const uint8_t *sa = mh->ext[type] + sizeof(sadb_address);
	uint32_t n = sa[0];
	// A claimed length of 200 thus copies 128 bytes, and the stored length byte is rewritten below
	// to agree.
	if (n > KEY_SOCKADDR_MAX)
		n = KEY_SOCKADDR_MAX;
	memset(to, 0, KEY_SOCKADDR_MAX);
	memcpy(to, sa, n);
	to[0] = uint8_t(n);
}

bool
key_put_address(key_reply &r, uint16_t type, const uint8_t *sa, int prefix, uint8_t proto)
{
	uint8_t ext[8 + KEY_SOCKADDR_MAX] = {};
	// A 28-byte address gives (8 + 28 + 7) & ~7 = 40, since put refuses lengths that are not
	// multiples of 8.
	uint32_t n = (8 + sa[0] + 7) & ~7u;
	if (n > sizeof ext)
		return false;
	uint8_t plen = prefix >= 0 ? uint8_t(prefix) : uint8_t(sa[1] == 28 ? 128 : 32);
	sadb_address h = {uint16_t(n / 8), type, proto, plen, 0};
	memcpy(ext, &h, sizeof h);
	memcpy(ext + 8, sa, sa[0]);
	return r.put(ext, n);
}

} // namespace kernel::keydb

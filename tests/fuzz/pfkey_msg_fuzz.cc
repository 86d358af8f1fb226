// Fuzz target for the PF_KEY message checker: the input is one message as
// a key daemon writes it on a PF_KEY socket. A refused write gets no
// reply; a message the checker passes on to its handler must hold what
// the handlers rely on: the header's length is the bytes written, every
// extension it records lies within the message at its own length with
// its type in its header, the extensions tile the message from the header
// on, and an SA extension's name is terminated.

#include "fuzz_once.h"

#include <cstring>

#include "netkey/key_msg.h"

using namespace kernel;

namespace {

void
boot()
{
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 0, 4096))
		return 0;
	key_msghdr mh;
	int reply = -1;
	const int error = key_check(data, uint32_t(size), &mh, &reply);
	if (error != 0) {
		if (reply != 0)
			__builtin_trap();
		return 0;
	}
	// An error reply goes back on the header alone.
	if (size < sizeof(sadb_msg) || mh.msg == nullptr)
		__builtin_trap();
	if (reply != 0)
		return 0;
	if (uint32_t(mh.msg->sadb_msg_len) * 8 != size)
		__builtin_trap();
	uint32_t covered = sizeof(sadb_msg);
	for (uint16_t t = 0; t <= SADB_EXT_MAX; t++) {
		if (mh.ext[t] == nullptr) {
			if (mh.extlen[t] != 0)
				__builtin_trap();
			continue;
		}
		const uint32_t off = mh.extoff[t], len = mh.extlen[t];
		if (mh.ext[t] != data + off || len < 8 || off + len > size)
			__builtin_trap();
		uint16_t l, type;
		memcpy(&l, data + off, 2);
		memcpy(&type, data + off + 2, 2);
		if (type != t || uint32_t(l) * 8 != len)
			__builtin_trap();
		if (t == SADB_EXT_SA && (len != sizeof(sadb_sa) ||
		    memchr(data + off + offsetof(sadb_sa, sadb_sa_name), 0, 128) == nullptr))
			__builtin_trap();
		covered += len;
	}
	if (covered != size)
		__builtin_trap();
	return 0;
}

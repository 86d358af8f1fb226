// Fuzz target for the PF_KEY message checker: the input is one message as
// a key daemon writes it on a PF_KEY socket. A refused write gets no
// reply; a message the checker passes on to its handler must hold what
// the handlers rely on: the header's length is the bytes written, every
// extension it records lies within the message at its own length with
// its type in its header, the extensions tile the message from the header
// on, and an SA extension's name is terminated. The handlers then run on
// the message against a database that persists across inputs (flushed
// every few hundred): every reply is whole, its extensions tile it, and a
// sender without privilege never gets a key extension.

#include "fuzz_once.h"

#include <cstring>

#include "machine/host_mbuf.h"
#include "netkey/key_handlers.h"
#include "sys/libkern.h"

using namespace kernel;

namespace {

void
boot()
{
	host_mbuf_boot();	// a thread for the random source's lock
	arc4_init(nullptr);
}

void
check_reply(const uint8_t *p, uint32_t len, keydb::key_sendup, void *arg)
{
	const bool privileged = *static_cast<bool *>(arg);
	sadb_msg h;
	if (len < sizeof h || len > PFKEY_MSG_MAX)
		__builtin_trap();
	memcpy(&h, p, sizeof h);
	if (uint32_t(h.sadb_msg_len) * 8 != len || h.sadb_msg_errno != 0)
		__builtin_trap();
	for (uint32_t at = sizeof h; at < len;) {
		uint16_t l, type;
		if (len - at < 4)
			__builtin_trap();
		memcpy(&l, p + at, 2);
		memcpy(&type, p + at + 2, 2);
		if (l == 0 || uint32_t(l) * 8 > len - at)
			__builtin_trap();
		if (!privileged && (type == SADB_EXT_KEY_AUTH || type == SADB_EXT_KEY_ENCRYPT))
			__builtin_trap();
		at += uint32_t(l) * 8;
	}
}

void
handle(const key_msghdr *mh, uint32_t len)
{
	static uint32_t runs;
	static uint64_t now = 1;
	bool privileged = (mh->msg->sadb_msg_pid & 1) != 0;
	keydb::key_request rq = {mh, len, now, privileged, check_reply, &privileged};
	(void)keydb::key_sa_handle(&rq);
	keydb::key_timehandler_sa(++now, nullptr);
	if (++runs % 256 == 0) {
		keydb::key_flush_sa(keydb::IPSEC_PROTO_ANY);
		keydb::key_timehandler_sa(now, nullptr);
		if (keydb::key_sa_count() != 0)
			__builtin_trap();
	}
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
	handle(&mh, uint32_t(size));
	return 0;
}

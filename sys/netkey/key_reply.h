#pragma once
// Building PF_KEY messages: a header, then whole extensions, in one
// message-sized buffer; and the extensions the kernel writes itself.

#include <initializer_list>

#include "netkey/key_handlers.h"
#include "netkey/key_var.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel::keydb {

struct key_reply {
	uint8_t buf[PFKEY_MSG_MAX];
	uint32_t len = sizeof(sadb_msg);

	// The request's header, errno 0.
	explicit key_reply(const sadb_msg *h)
	{
		memcpy(buf, h, sizeof *h);
		hdr()->sadb_msg_errno = 0;
	}
	// A kernel header: version 2, keytype 1, the rest 0 but type and satype.
	key_reply(uint8_t type, uint8_t satype)
	{
		sadb_msg h = {};
		h.sadb_msg_version = PF_KEY_V2;
		h.sadb_msg_type = type;
		h.sadb_msg_satype = satype;
		h.sadb_msg_keytype = 1;
		memcpy(buf, &h, sizeof h);
	}
	sadb_msg *hdr() { return reinterpret_cast<sadb_msg *>(buf); }
	// Appends n bytes, a multiple of 8.
	bool put(const void *p, uint32_t n)
	{
		if (n % 8 != 0 || n > sizeof buf - len)
			return false;
		memcpy(buf + len, p, n);
		len += n;
		return true;
	}
	void finish() { hdr()->sadb_msg_len = uint16_t(len / 8); }
	void send(const key_request *rq, key_sendup to)
	{
		finish();
		rq->emit(buf, len, to, rq->arg);
	}
	// A kernel-originated message, to the registered sockets.
	void send_kernel()
	{
		finish();
		key_kernel_send(buf, len);
	}
	// Replies may carry keys.
	~key_reply() { key_wipe(buf, len); }
};

// A reply of the request's header (r's, made from it) and the request's
// extensions of these types, in this order, absent ones skipped: copies
// the handler may change before sending.
inline bool
key_gather_mbuf(key_reply &r, const key_msghdr *mh, std::initializer_list<uint16_t> types)
{
	for (uint16_t t : types)
		if (mh->ext[t] != nullptr && !r.put(mh->ext[t], mh->extlen[t]))
			return false;
	return true;
}

uint8_t key_proto2satype(uint16_t proto);
template <typename T>
T
key_ext_as(const key_msghdr *mh, uint16_t type)
{
	T v;
	memcpy(&v, mh->ext[type], sizeof v);
	return v;
}
// The socket address of a request's address extension, at most 128
// bytes, zero padded.
void key_copy_sockaddr(uint8_t *to, const key_msghdr *mh, uint16_t type);
// An address extension for a socket address, with full prefix length
// unless one is given, and protocol proto.
bool key_put_address(key_reply &r, uint16_t type, const uint8_t *sa, int prefix = -1,
    uint8_t proto = 255);

// The SA and SA2 extensions describing an SA.
bool key_put_sa(key_reply &r, const secasvar *sav);
// A policy's extension with its requests.
bool key_put_policy(key_reply &r, const secpolicy *sp);
// A policy's selector as source and destination address extensions,
// nothing for a policy without one.
bool key_put_selector(key_reply &r, const secpolicy *sp);

} // namespace kernel::keydb

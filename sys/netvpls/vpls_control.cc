// The control messages a daemon sends with a frame: a walk over cmsg
// records, each checked against what remains before it is read.

#include "netvpls/vpls_socket.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

int
parse_vpls_control_bytes(const uint8_t *buf, size_t len, vpls_cmsg_send_data *out)
{
	vpls_cmsg_send_data found = {};
	size_t off = 0;
	while (off < len) {
		const size_t remain = len - off;
		cmsghdr c;
		if (remain < sizeof(c))
			return -1;
		memcpy(&c, buf + off, sizeof(c));
		if (c.cmsg_len < sizeof(c) || c.cmsg_len > remain)
			return -1;
		if (c.cmsg_level == 0 && c.cmsg_type == VPLS_CMSG_SEND) {
			if (c.cmsg_len < VPLS_CMSG_SEND_MINLEN)
				return -1;
			memcpy(&found, buf + off + sizeof(c), sizeof(found));
		}
		off += CMSG_ALIGN(c.cmsg_len);
	}
	*out = found;
	return 0;
}

int
parse_vpls_control(mbuf *control, vpls_cmsg_send_data *out)
{
	if (control == nullptr) {
		*out = {};
		return 0;
	}
	const int len = m_length(control, nullptr);
	if (len <= 0) {
		*out = {};
		return len == 0 ? 0 : -1;
	}
	// The socket layer bounds a control chain well below a cluster; flatten it.
	auto *buf = static_cast<uint8_t *>(malloc(size_t(len), M_TEMP, M_NOWAIT));
	if (buf == nullptr)
		return -1;
	m_copydata(control, 0, len, buf);
	const int r = parse_vpls_control_bytes(buf, size_t(len), out);
	free(buf, M_TEMP);
	return r;
}

} // namespace kernel

// Allocator callbacks over the malloc type "idl" and the IDR envelope
// encoders of the delivery and export paths.

#include "idl/idl_kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IDL_DECODE, "idl", "encoded message codecs");

void *
kernel_idl_alloc(uint32_t size, void *)
{
	return malloc(size, M_IDL_DECODE, M_NOWAIT);
}

void
kernel_idl_free(void *block, void *)
{
	free(block, M_IDL_DECODE);
}

int32_t
rts_idr_encode_rts_msg(const rts_msg *msg, mbuf *m, uint32_t off, uint32_t size)
{
	if (m == nullptr || size == 0)
		return idr_encode_rts_msg_0(msg, nullptr, 0);
	// Without the temporary buffer nothing is written: the caller drops
	// the message whole, never a part of it.
	void *buf = malloc(size, M_IDL_DECODE, M_NOWAIT);
	if (buf == nullptr) {
		kern_log(LOG_ERR, "%s: Failed to allocate space (%d bytes) for encoding",
		    "rts_idr_encode_rts_msg", static_cast<int>(size));
		return -2;
	}
	int32_t n = idr_encode_rts_msg_0(msg, buf, size);
	if (n < 0) {
		free(buf, M_IDL_DECODE);
		return n;
	}
	uint32_t copy = static_cast<uint32_t>(n) < size ? static_cast<uint32_t>(n) : size;
	m_copyback(m, static_cast<int>(off), static_cast<int>(copy), buf);
	free(buf, M_IDL_DECODE);
	return n;
}

int32_t
rts_idr_encode_rts_msg_dir(const rts_msg *msg, void *buf, uint32_t len)
{
	return idr_encode_rts_msg_0(msg, buf, len);
}

} // namespace kernel

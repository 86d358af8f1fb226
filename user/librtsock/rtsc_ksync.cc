// Kernel-synchronisation requests over the generated codecs.

#include "rtsc_ksync.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/ksync_idl.h"

using namespace kernel;

extern "C" int
rtsc_ksync_request(unsigned int form, int op, unsigned int seq, unsigned int flags,
    unsigned int seqno, unsigned int cookie, void *buf, int len)
{
	ksync_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.ksm_hdr, form, 69, 90, op, seq, sizeof msg);
	msg.ksm_flags = uint16_t(flags);
	msg.ksm_seqno = seqno;
	msg.ksm_cp_cookie_id = cookie;
	rts_msg env = {69, &msg};
	return rtsc_encode(form, &env, &msg.ksm_hdr, buf, len);
}

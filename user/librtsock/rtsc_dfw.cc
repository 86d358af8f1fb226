// Firewall-filter requests over the generated codecs.

#include "rtsc_dfw.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/dfw_idl.h"

using namespace kernel;

extern "C" int
rtsc_dfw_request(unsigned int form, int op, unsigned int seq, const struct rtsc_dfw *v,
    void *buf, int len)
{
	dfw_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.hdr, form, 14, 89, op, seq, sizeof msg);
	msg.dfw_af = v->af;
	msg.dfw_total_len = v->total;
	msg.dfw_offset = v->offset;
	msg.dfw_filter_index = v->index;
	msg.dfw_whole_program = v->whole;
	msg.dfw_program = static_cast<uint8_t *>(const_cast<void *>(v->data));
	msg.dfw_program_len = v->data != nullptr ? v->data_len : 0;
	rts_msg env = {14, &msg};
	return rtsc_encode(form, &env, &msg.hdr, buf, len);
}

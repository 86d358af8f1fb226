// PIC requests over the generated codecs.

#include "rtsc_pic.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/pic_idl.h"

using namespace kernel;

// Copies the caller's card fields into a zeroed message, so the body fields it does not set go out
// as zero, then has rtsc_encode write the record and returns its result.
extern "C" int
rtsc_pic_request(unsigned int form, int op, unsigned int seq, const struct rtsc_pic *r,
    void *buf, int len)
{
	pic_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.pm_hdr, form, 68, 89, op, seq, sizeof msg);
	msg.pm_index = r->index;
	msg.pm_type = r->type;
	msg.pm_attr = r->attr;
	msg.pm_flags = r->flags;
	msg.pm_class = r->pic_class;
	msg.pm_change = r->change;
	rts_msg env = {68, &msg};
	return rtsc_encode(form, &env, &msg.pm_hdr, buf, len);
}

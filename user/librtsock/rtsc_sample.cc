// Traffic-sampling requests over the generated codecs.

#include "rtsc_sample.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/sample_idl.h"

using namespace kernel;

// Copies the caller's table instance into a zeroed message and has rtsc_encode write it, returning
// its length or -1.
extern "C" int
rtsc_sample_request(unsigned int form, int op, unsigned int seq, const struct rtsc_sample *v,
    void *buf, int len)
{
	sample_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.smp_hdr, form, 40, 89, op, seq, sizeof msg);
	msg.clip_size = v->clip_size;
	msg.rate = v->rate;
	msg.spare = v->spare;
	msg.pps = v->pps;
	msg.sample_class = v->sample_class;
	msg.nh_id = v->nh_id;
	msg.proto = v->proto;
	msg.run_len = v->run_len;
	msg.pkt_cap = v->pkt_cap;
	// The type stands in the envelope as well as the header, and rtsc_decode picks its case by the
	// envelope's.
	rts_msg env = {40, &msg};
	return rtsc_encode(form, &env, &msg.smp_hdr, buf, len);
}

// System-configuration requests over the generated codecs.

#include "rtsc_sysconf.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/sysconf_idl.h"

using namespace kernel;

// Copies all six settings of the caller into a zeroed message and returns the length or -1 that
// rtsc_encode gives.
extern "C" int
rtsc_sysconf_request(unsigned int form, int op, unsigned int seq, const struct rtsc_sysconf *v,
    void *buf, int len)
{
	rts_sysconf_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.rscm_hdr, form, 48, 89, op, seq, sizeof msg);
	msg.rscm_redirect = v->redirect;
	msg.rscm_discard = v->discard_sample;
	msg.rscm_transit = v->transit;
	msg.rscm_private_nh = v->private_nh;
	// The map is six raw bytes copied in order, so no byte order applies to it.
	__builtin_memcpy(msg.rscm_ttp_map.ttpm_map, v->ttp_map, 6);
	msg.rscm_outputmask = v->outputmask;
	rts_msg env = {48, &msg};
	return rtsc_encode(form, &env, &msg.rscm_hdr, buf, len);
}

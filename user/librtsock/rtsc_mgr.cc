// Multicast-group requests over the generated codecs.

#include "rtsc_mgr.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/mgr_idl.h"

using namespace kernel;

extern "C" int
rtsc_mgr_request(int op, unsigned int seq, unsigned int af, unsigned int table,
    unsigned int plen, const unsigned char *prefix, void *buf, int len)
{
	mgr_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.mgrm_hdr, RTSC_IDR, 13, 89, op, seq, sizeof msg);
	msg.mgrm_family = uint8_t(af);
	msg.mgrm_tableid = uint16_t(table);
	msg.mgrm_plen = uint16_t(plen);
	msg.mgrm_prefix = const_cast<uint8_t *>(prefix);
	msg.mgrm_prefix_len = 4 * ((plen + 31) / 32);
	rts_msg env = {13, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.mgrm_hdr, buf, len);
}

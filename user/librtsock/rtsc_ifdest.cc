// Interface-destination requests over the generated codecs.

#include "rtsc_ifdest.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/ifdest_idl.h"

using namespace kernel;

// Builds the message on the stack, zeroed so that absent parts read as zero, and hands it to the
// shared encoder, which writes it to buf in IDR form.
extern "C" int
rtsc_ifdest_request(int op, unsigned int seq, unsigned int ifl, unsigned short devindex,
    const char *devname, unsigned int unit, unsigned int af, unsigned int state,
    unsigned int plen, const unsigned char *prefix, void *buf, int len)
{
	ifdest_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.ifdsm_hdr, RTSC_IDR, 18, 89, op, seq, sizeof msg);
	msg.ifdsm_unit = uint16_t(unit);
	msg.ifdsm_devindex = devindex;
	msg.ifdsm_ifl_idx.iflx_index = ifl;
	msg.ifdsm_dest_state = uint8_t(state);
	msg.ifdsm_family = uint8_t(af);
	if (devname != nullptr) {
		msg.ifdsm_devname = reinterpret_cast<uint8_t *>(const_cast<char *>(devname));
		// Unlike a generic-configuration key, the device name is sent with its NUL: "em0" counts
		// 4.
		msg.ifdsm_devname_len = uint32_t(__builtin_strlen(devname)) + 1;
	}
	msg.ifdsm_dest.pfx_plen = uint16_t(plen);
	msg.ifdsm_dest.pfx_addr = plen ? const_cast<uint8_t *>(prefix) : nullptr;
	// Address bytes come in whole 32-bit words: plen 24 gives 4, 33 gives 8 and 0 none, so prefix
	// must hold the rounded-up size.
	msg.ifdsm_dest.pfx_addrlen = 4 * ((plen + 31) / 32);
	rts_msg env = {18, &msg};
	return rtsc_encode(RTSC_IDR, &env, &msg.ifdsm_hdr, buf, len);
}

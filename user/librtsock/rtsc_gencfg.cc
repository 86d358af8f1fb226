// Generic-configuration requests over the generated codecs.

#include "rtsc_gencfg.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/gencfg_idl.h"

using namespace kernel;

// Fills a zeroed message from the caller's record and has the shared encoder write it in the
// requested form. Key and blob are passed by pointer, so both must stay valid until the call
// returns.
extern "C" int
rtsc_gencfg_request(unsigned int form, int op, unsigned int seq, const struct rtsc_gencfg *g,
    void *buf, int len)
{
	gencfg_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.hdr, form, 72, 91, op, seq, sizeof msg);
	msg.gencfg_major_type = g->major;
	msg.gencfg_minor_type = g->minor;
	msg.gencfg_flags = g->flags;
	msg.gencfg_index = g->index;
	if (g->key != nullptr) {
		msg.gencfg_key = reinterpret_cast<uint8_t *>(const_cast<char *>(g->key));
		// The NUL is not counted: a key "abc" has length 3.
		msg.gencfg_key_len = uint32_t(__builtin_strlen(g->key));
	}
	msg.gencfg_blob = const_cast<uint8_t *>(g->blob);
	msg.gencfg_blob_len = g->blob_len;
	rts_msg env = {72, &msg};
	return rtsc_encode(form, &env, &msg.hdr, buf, len);
}

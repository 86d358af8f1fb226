// STP index requests over the generated codecs.

#include "rtsc_stp.h"
#include "rtsc_encode.h"
#include "rtsock_client.h"

#include "idl/stp_idl.h"

using namespace kernel;

// Fills a zeroed message from the caller's index record, adds the interface instance only when a
// name is given, and returns what rtsc_encode makes of it.
extern "C" int
rtsc_stp_request(unsigned int form, int op, unsigned int seq, const struct rtsc_stp *r,
    void *buf, int len)
{
	stp_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.stm_hdr, form, 82, 88, op, seq, sizeof msg);
	msg.stm_index = r->index;
	msg.stm_state = r->state;
	msg.stm_action = r->action;
	msg.stm_epoch = r->epoch;
	msg.stm_latest_clear_epoch = r->latest_clear_epoch;
	msg.stm_from_epoch = r->from_epoch;
	msg.stm_learning_disabled = r->learning_disabled;
	msg.stm_get_next_or_equal = r->get_next_or_equal;
	msg.stm_block_seq = r->block_seq;
	msg.stm_client_fd = uint32_t(r->client_fd);
	if (r->name != nullptr) {
		msg.stm_ifinst_len = 18;
		// The copy stops at the terminator or after 16 bytes: the zeroed message pads a shorter
		// name, while a 16-character one has no terminator in the record.
		for (int i = 0; i < 16 && r->name[i] != '\0'; i++)
			msg.stm_if_inst.sii_name[i] = uint8_t(r->name[i]);
		msg.stm_if_inst.sii_instance = r->instance;
		msg.stm_if_inst.sii_is_ifl = r->is_ifl;
	}
	rts_msg env = {82, &msg};
	return rtsc_encode(form, &env, &msg.stm_hdr, buf, len);
}

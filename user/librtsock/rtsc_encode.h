// The client library's one request encoder, shared by its sources.
#pragma once

#include "idl/envelope_idl.h"

namespace kernel {

// Encodes one request into buf in the given form (TLV or IDR) and sets
// hdr's length; the length, or -1 when buf is too small.
int rtsc_encode(unsigned int form, rts_msg *env, rts_hdr *hdr, void *buf, int len);
// The header a request starts with: its form, message type and version,
// operation, sequence number and fixed length, the rest of it zero.
void rtsc_header(rts_hdr *h, unsigned int form, uint8_t type, uint8_t version, int op,
    uint32_t seq, uint16_t fixlen);
// Decodes one IDR record of len bytes into env, its body and the records
// it points to held in the library's one arena until the next decode: 0,
// or -1 for bytes that are not one whole record.
int rtsc_decode_env(const void *buf, int len, rts_msg *env);

// Points the header at an information block (len bytes of TLVs) through
// *info, the one entry of list; 1 when attached, 0 without a block.
inline uint8_t
rtsc_attach_block(rts_hdr *h, const void *block, uint32_t len, rts_msg_info *info,
    rts_msg_info **list)
{
	if (block == nullptr || len == 0)
		return 0;
	__builtin_memset(info, 0, sizeof *info);
	info->rmi_kind = 255;
	info->rmi_u.rmi_generic.itg_data = static_cast<uint8_t *>(const_cast<void *>(block));
	info->rmi_u.rmi_generic.itg_len = len;
	list[0] = info;
	h->rtm_info = list;
	h->rtm_ninfo = 1;
	return 1;
}

} // namespace kernel

// Next-hop requests over the generated codecs, the member records the
// next-hop kinds take and a composite's option TLVs (little-endian, as the
// kernel reads them).

#include "rtsc_nh.h"
#include "rtsc_encode.h"
#include "rtsc_ifdev.h"
#include "rtsock_client.h"

#include "idl/envelope_idl.h"
#include "idl/rnh_idl.h"

using namespace kernel;

namespace {

void
put16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
}

void
put32(unsigned char *p, unsigned int v)
{
	put16(p, v);
	put16(p + 2, v >> 16);
}

// A zeroed record of n bytes that starts with its own length.
unsigned char *
record(void *p, int n)
{
	auto *b = static_cast<unsigned char *>(p);
	__builtin_memset(b, 0, size_t(n));
	put16(b, unsigned(n));
	return b;
}

} // namespace

extern "C" int
rtsc_nh_request(unsigned int form, int op, unsigned int seq, const struct rtsc_nh *nh, void *buf,
    int len)
{
	if (nh == nullptr || (nh->info_len != 0 && nh->info == nullptr) || nh->info_len > 0xffff ||
	    (nh->options_len != 0 && nh->options == nullptr) || nh->options_len > 0xffff ||
	    (nh->gateway_len != 0 && nh->gateway == nullptr) || nh->gateway_len > 0xffff ||
	    (nh->tag_len != 0 && nh->tag == nullptr) || nh->tag_len > 0xffff)
		return -1;
	rnh_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.rnhm_hdr, form, 10, 96, op, seq, sizeof msg);
	msg.rnhm_hdr.rtm_flags = nh->hdr_flags;
	msg.rnhm_nh_idx.nhx_index = nh->index;
	msg.rnhm_ifl_idx.iflx_index = nh->ifl;
	msg.rnhm_family = nh->af;
	msg.rnhm_type = nh->type;
	msg.rnhm_flags = nh->flags;
	msg.rnhm_info_kind = nh->info_kind;
	msg.rnhm_fwd_type = nh->fwd_type;
	msg.rnhm_flood_group = nh->subtype;
	msg.rnhm_cookie = nh->cookie;
	msg.rnhm_table = nh->table;
	msg.rnhm_nh_info = static_cast<uint8_t *>(const_cast<void *>(nh->info));
	msg.rnhm_nh_info_len = nh->info_len;
	msg.rnhm_gateway = static_cast<uint8_t *>(const_cast<void *>(nh->gateway));
	msg.rnhm_gateway_len = nh->gateway_len;
	msg.rnhm_tag = static_cast<uint8_t *>(const_cast<void *>(nh->tag));
	msg.rnhm_tag_len = nh->tag_len;
	// The option block (a composite's TLVs) travels as the generic info
	// item.
	rts_msg_info opt;
	rts_msg_info *infos[1] = {&opt};
	if (nh->options_len != 0) {
		__builtin_memset(&opt, 0, sizeof opt);
		opt.rmi_kind = 255;
		opt.rmi_u.rmi_generic.itg_data =
		    static_cast<uint8_t *>(const_cast<void *>(nh->options));
		opt.rmi_u.rmi_generic.itg_len = nh->options_len;
		msg.rnhm_hdr.rtm_info = infos;
		msg.rnhm_hdr.rtm_ninfo = 1;
	}
	rts_msg env = {10, &msg};
	return rtsc_encode(form, &env, &msg.rnhm_hdr, buf, len);
}

extern "C" int
rtsc_nh_list_entry(void *p, unsigned int member)
{
	unsigned char *b = record(p, RTSC_NH_LIST_ENTRY);
	put32(b + 8, member);
	return RTSC_NH_LIST_ENTRY;
}

extern "C" int
rtsc_nh_idxd_entry(void *p, unsigned int slot, unsigned int member)
{
	unsigned char *b = record(p, RTSC_NH_IDXD_ENTRY);
	put32(b + 8, member);
	put32(b + 20, slot);
	return RTSC_NH_IDXD_ENTRY;
}

extern "C" int
rtsc_nh_flood_entry(void *p, unsigned int member, unsigned int group)
{
	unsigned char *b = record(p, RTSC_NH_FLOOD_ENTRY);
	put32(b + 8, member);
	put16(b + 20, group);
	return RTSC_NH_FLOOD_ENTRY;
}

extern "C" int
rtsc_nh_sample_entry(void *p, unsigned int member)
{
	unsigned char *b = record(p, RTSC_NH_SAMPLE_ENTRY);
	put32(b + 8, member);
	return RTSC_NH_SAMPLE_ENTRY;
}

extern "C" int
rtsc_nh_service_block(void *p, unsigned int cookie, const unsigned int *ifls, int count,
    unsigned char kind, unsigned char flags, const char *name)
{
	if (count < 0 || count > 16 || (count > 0 && ifls == nullptr) || name == nullptr)
		return -1;
	int n = 0;
	while (name[n] != 0)
		if (++n > 64)
			return -1;
	auto *b = static_cast<unsigned char *>(p);
	__builtin_memset(b, 0, RTSC_NH_SERVICE_BLOCK);
	put32(b, cookie);
	for (int i = 0; i < count; i++)
		put32(b + 4 + 4 * i, ifls[i]);
	b[136] = (unsigned char)count;
	b[137] = kind;
	b[138] = flags;
	__builtin_memcpy(b + 140, name, size_t(n));
	return RTSC_NH_SERVICE_BLOCK;
}

extern "C" int
rtsc_nh_comp_tlv(void *p, int room, unsigned int type, const void *value, unsigned int len)
{
	if (room < 0 || (len != 0 && value == nullptr))
		return -1;
	return rtsc_tlv_raw(p, 0, room, type, value, len);
}

extern "C" int
rtsc_nh_comp_list(void *p, int room, unsigned int type, const unsigned int *idx, int count)
{
	if (count < 0 || count > 0xffff || (count > 0 && idx == nullptr) || room < 8)
		return -1;
	unsigned int len = 4 + 4 * unsigned(count);
	if (8 + len > 0xffff || len + 4 > unsigned(room))
		return -1;
	auto *b = static_cast<unsigned char *>(p);
	__builtin_memset(b, 0, 4 + len);
	put16(b, type);
	put16(b + 2, 4 + len);
	put16(b + 4, unsigned(count));
	for (int i = 0; i < count; i++)
		put32(b + 8 + 4 * i, idx[i]);
	return int(4 + len);
}

extern "C" int
rtsc_nh_comp_u16(void *p, int room, unsigned int type, unsigned int value)
{
	unsigned char v[2];
	put16(v, value);
	return rtsc_nh_comp_tlv(p, room, type, v, 2);
}

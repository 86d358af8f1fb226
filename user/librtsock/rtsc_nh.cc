// Next-hop requests over the generated codecs, and the member records the
// next-hop kinds take (little-endian, as the kernel reads them).

#include "rtsc_nh.h"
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
	if (nh == nullptr || (nh->info_len != 0 && nh->info == nullptr) || nh->info_len > 0xffff)
		return -1;
	rnh_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	msg.rnhm_hdr.rtm_format = form;
	msg.rnhm_hdr.rtm_version = 96;
	msg.rnhm_hdr.rtm_type = 10;
	msg.rnhm_hdr.rtm_op = uint8_t(op);
	msg.rnhm_hdr.rtm_seq = seq;
	msg.rnhm_hdr.rtm_flags = nh->hdr_flags;
	msg.rnhm_hdr.rtm_fixlen = sizeof msg;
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
	rts_msg env = {10, &msg};
	int32_t need = form == RTSC_TLV ? tlv_encode_rts_msg_0(&env, nullptr, nullptr, 0, -1)
	    : idr_encode_rts_msg_0(&env, nullptr, 0);
	if (need < 0 || need > len)
		return -1;
	msg.rnhm_hdr.rtm_msglen = uint32_t(need);
	if (form == RTSC_TLV) {
		mbuf m;
		__builtin_memset(&m, 0, sizeof m);
		m.flags = M_EXT;
		m.M_dat.ext.ext_buf = static_cast<caddr_t>(buf);
		m.M_dat.ext.ext_size = uint32_t(len);
		m.data = static_cast<caddr_t>(buf);
		(void)tlv_encode_rts_msg_0(&env, nullptr, &m, 0, need);
	} else {
		(void)idr_encode_rts_msg_0(&env, buf, uint32_t(len));
	}
	return need;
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

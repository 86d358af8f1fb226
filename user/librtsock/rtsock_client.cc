// The routing-socket client library over the generated codecs. Requests
// are encoded into the caller's buffer; decoded parts live in a small
// arena that each decode starts afresh.

#include "rtsock_client.h"
#include "rtsc_encode.h"

#include "idl/envelope_idl.h"
#include "idl/ifa_idl.h"
#include "idl/ifdev_idl.h"
#include "idl/iff_idl.h"
#include "idl/ifl_idl.h"
#include "idl/ksync_idl.h"
#include "idl/stp_idl.h"
#include "sys/endian.h"
#include "idl/ntbl_idl.h"
#include "idl/pic_idl.h"
#include "idl/rnh_idl.h"
#include "idl/rnhc_idl.h"
#include "idl/rt_idl.h"
#include "idl/rtb_idl.h"
#include "idl/sample_idl.h"

using namespace kernel;

namespace {

// Turns callers' plain structs into routing-socket records and received records back into plain
// structs. Each request function fills a message on its stack, borrowing pointers to the caller's
// longer data, and passes it through rtsc_header and then rtsc_encode, which writes the IDR or TLV
// form. On the way in, rtsc_record_len and rtsc_peek_route read a few fixed offsets without
// decoding, while rtsc_decode copies the fields out by message type. What the IDR decoder
// allocates comes from one static arena shared by all decodes, so only one decode can be in
// progress at a time.
alignas(8) unsigned char arena[16384];
uint32_t arena_used;

// Rounds the start up to 8 bytes, so after 13 used bytes the next block begins at 16. A block that
// does not fit gives null and leaves arena_used alone. The memory is not cleared and may hold
// bytes of an earlier decode.
void *
arena_alloc(uint32_t size, void *)
{
	uint32_t at = (arena_used + 7) & ~7u;
	// Testing size first keeps the subtraction from wrapping below zero.
	if (size > sizeof arena || at > sizeof arena - size)
		return nullptr;
	arena_used = at + size;
	return arena + at;
}

// One mbuf over a flat buffer: its storage for the encoders, its data
// for the decoders. Only the header and the external-storage record are
// read of such an mbuf: the rest of its 256 bytes is left as it is.
void
flat_mbuf(mbuf *m, void *buf, int len, bool filled)
{
	__builtin_memset(m, 0, offsetof(mbuf, M_dat.ext) + sizeof m->M_dat.ext);
	m->flags = M_EXT;
	m->M_dat.ext.ext_buf = static_cast<caddr_t>(buf);
	m->M_dat.ext.ext_size = uint32_t(len);
	m->data = static_cast<caddr_t>(buf);
	m->len = filled ? len : 0;
}

// Copies at most the size of o->prefix but passes the prefix length on unclamped. Bytes beyond the
// copy are not touched, so the caller must have zeroed the record, as rtsc_decode does.
void
copy_prefix(rtsc_route *o, const prefix &p)
{
	o->plen = p.pfx_plen;
	uint32_t n = p.pfx_addrlen < sizeof o->prefix ? p.pfx_addrlen : sizeof o->prefix;
	if (p.pfx_addr != nullptr)
		__builtin_memcpy(o->prefix, p.pfx_addr, n);
}

void
copy_name(rtsc_iface *o, const uint8_t *name, uint32_t len)
{
	uint32_t n = len < sizeof o->name - 1 ? len : sizeof o->name - 1;
	if (name != nullptr)
		__builtin_memcpy(o->name, name, n);
	o->name[n] = '\0';
}

// An IDR record holds its header's length after the 12-byte envelope.
constexpr int IDR_MSGLEN_AT = 12 + 8;

} // namespace

// An IDR request is encoded in one pass and its length filled in after; a
// TLV request is sized first, as its map needs the total.
void
kernel::rtsc_header(rts_hdr *h, unsigned int form, uint8_t type, uint8_t version, int op,
    uint32_t seq, uint16_t fixlen)
{
	*h = {.rtm_format = form, .rtm_version = version, .rtm_type = type, .rtm_op = uint8_t(op),
	    .rtm_seq = seq, .rtm_fixlen = fixlen};
}

// hdr must be the header inside env's body, since the length set through it is what the TLV
// encoder writes out. Any form but RTSC_TLV is written as IDR.
int
kernel::rtsc_encode(unsigned int form, rts_msg *env, rts_hdr *hdr, void *buf, int len)
{
	if (form != RTSC_TLV) {
		hdr->rtm_msglen = 0;
		int32_t n = idr_encode_rts_msg_0(env, buf, uint32_t(len));
		if (n < 0 || n > len)
			return -1;
		hdr->rtm_msglen = uint32_t(n);
		// The header went out with length 0, so the real one is written over it at byte 20, where
		// rtsc_record_len reads it as word 5. It is copied bytewise, as a batched record may start
		// at any offset.
		__builtin_memcpy(static_cast<unsigned char *>(buf) + IDR_MSGLEN_AT, &hdr->rtm_msglen,
		    sizeof hdr->rtm_msglen);
		return n;
	}
	// With no mbuf and a total of -1 this pass only yields the size; buf is not passed, so a
	// record that is too long leaves it untouched.
	int32_t need = tlv_encode_rts_msg_0(env, nullptr, nullptr, 0, -1);
	if (need < 0 || need > len)
		return -1;
	hdr->rtm_msglen = uint32_t(need);
	mbuf m;
	flat_mbuf(&m, buf, len, false);
	(void)tlv_encode_rts_msg_0(env, nullptr, &m, 0, need);
	return need;
}

// The next-hop info, interface list and gateway are pointed at, not copied, so they must stay
// valid until the call returns; the key is a local copy that lives as long. The casts drop const
// to fit the message's pointers.
extern "C" int
rtsc_route_request(unsigned int form, int op, unsigned int seq, const struct rtsc_route *r,
    void *buf, int len)
{
	rt_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.rtm_hdr, form, 2, 93, op, seq, 164);
	msg.rtm_hdr.rtm_flags = r->hdr_flags;
	msg.rtm_table_idx = r->table;
	msg.rtm_af = r->af;
	msg.rtm_rt_kind = r->rt_type;
	msg.rtm_nh_type = r->nh_type;
	msg.rtm_nh_flags = r->nh_flags;
	msg.rtm_ifl.iflx_index = r->ifl;
	msg.rtm_nh_idx.nhx_index = r->nh_idx;
	msg.rtm_nh_ifl.ri_ifl.iflx_index = r->nh_ifl;
	msg.rtm_rt_flags = r->rt_flags;
	msg.rtm_nhinfo_kind = r->nhinfo_kind;
	msg.rtm_nhinfo = static_cast<uint8_t *>(const_cast<void *>(r->nhinfo));
	msg.rtm_nhinfo_len = r->nhinfo != nullptr ? r->nhinfo_len : 0;
	msg.rtm_list_nh_idx.nhx_index = r->rpf_nh_idx;
	if (r->rpf_ifl != nullptr && r->rpf_ifl_count != 0) {
		static_assert(sizeof(ifl_idx) == sizeof(unsigned int));
		msg.rtm_ifl_list = reinterpret_cast<ifl_idx *>(const_cast<unsigned int *>(r->rpf_ifl));
		msg.rtm_ifl_list_count = r->rpf_ifl_count;
	}
	if (r->gateway != nullptr && r->gateway_len != 0) {
		msg.rtm_gateway = static_cast<uint8_t *>(const_cast<void *>(r->gateway));
		msg.rtm_gateway_len = r->gateway_len;
	}
	msg.rtm_prefix.pfx_plen = r->plen;
	unsigned char key[16];
	__builtin_memcpy(key, r->prefix, sizeof key);
	msg.rtm_prefix.pfx_addr = key;
	// A length past the longest key (a request the kernel is to refuse)
	// still carries only the caller's 16 bytes.
	unsigned int addrlen = (r->plen + 31u) / 32u * 4u;
	// Whole 32-bit words covering the prefix: length 0 gives 0 bytes, 24 gives 4, 33 gives 8, and
	// 200 would give 28 but is held to 16.
	msg.rtm_prefix.pfx_addrlen = addrlen < sizeof key ? addrlen : sizeof key;
	rts_msg env = {2, &msg};
	return rtsc_encode(form, &env, &msg.rtm_hdr, buf, len);
}

// The batch borrows buf and appends records to it back to back; len counts the bytes used and
// count the records.
extern "C" void
rtsc_batch_init(struct rtsc_batch *b, void *buf, int size)
{
	b->buf = static_cast<unsigned char *>(buf);
	b->size = size;
	b->len = 0;
	b->count = 0;
}

// On -1, len and count stay as they were, so the earlier records remain intact, though bytes past
// len may have been written.
extern "C" int
rtsc_batch_route(struct rtsc_batch *b, unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r)
{
	int n = rtsc_route_request(form, op, seq, r, b->buf + b->len, b->size - b->len);
	if (n < 0)
		return -1;
	b->len += n;
	b->count++;
	return 0;
}

extern "C" int
rtsc_table_request(unsigned int form, int op, unsigned int seq, const struct rtsc_route *r,
    const char *name, void *buf, int len)
{
	return rtsc_table_request_tlvs(form, op, seq, r, name, 1, nullptr, 0, buf, len);
}

extern "C" int
rtsc_table_request_tlvs(unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r, const char *name, unsigned short family_flags,
    const void *entries, unsigned int count, void *buf, int len)
{
	// Callers lay entries out as 12-byte elements; the assertion stops the build if the struct's
	// size ever differs.
	static_assert(sizeof(rttable_tlvs) == 12);
	rtb_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.rtbm_hdr, form, 1, 88, op, seq, sizeof msg);
	msg.rtbm_hdr.rtm_flags = r->hdr_flags;
	msg.rtbm_table_idx = r->table;
	msg.rtbm_family = r->af;
	msg.rtbm_table_type = 4;
	msg.rtbm_family_flags = family_flags;
	msg.rtbm_def_nh_type = r->nh_type;
	if (entries != nullptr && count != 0) {
		msg.rtbm_attrs = static_cast<rttable_tlvs *>(const_cast<void *>(entries));
		msg.rtbm_attr_count = count;
		msg.rtbm_apply_mask = 2;	// the entries are a change to report
	}
	if (name != nullptr) {
		msg.rtbm_name = reinterpret_cast<uint8_t *>(const_cast<char *>(name));
		// The terminator is counted: a 4-letter name goes out as 5 bytes.
		msg.rtbm_name_len = uint32_t(__builtin_strlen(name)) + 1;
	}
	rts_msg env = {1, &msg};
	return rtsc_encode(form, &env, &msg.rtbm_hdr, buf, len);
}

extern "C" int
rtsc_ntbl_request(unsigned int form, int op, unsigned int seq, unsigned int table,
    unsigned int index, const char *name, const void *data, unsigned int data_len,
    void *buf, int len)
{
	ntbl_msg msg;
	__builtin_memset(&msg, 0, sizeof msg);
	rtsc_header(&msg.ntblm_hdr, form, 28, 89, op, seq, 56);
	// Only the low 16 bits of the index and the low 8 bits of the table are sent, so table 257
	// would become 1.
	msg.ntblm_index = uint16_t(index);
	msg.ntblm_tableid = uint8_t(table);
	if (name != nullptr) {
		msg.ntblm_name = reinterpret_cast<uint8_t *>(const_cast<char *>(name));
		msg.ntblm_name_len = uint32_t(__builtin_strlen(name)) + 1;
	}
	msg.ntblm_data = static_cast<uint8_t *>(const_cast<void *>(data));
	msg.ntblm_data_len = data_len;
	rts_msg env = {28, &msg};
	return rtsc_encode(form, &env, &msg.ntblm_hdr, buf, len);
}

// Gives the length of the record at buf, which lets a reader split records that lie back to back.
// The result is -1 when fewer than 24 bytes are there, the form is neither plain nor IDR, or the
// stated length does not fit in len.
extern "C" int
rtsc_record_len(const void *buf, int len)
{
	if (len < 24)
		return -1;
	const auto *w = static_cast<const uint32_t *>(buf);
	// Plain: the header's length at 8. Encoded: the header follows the
	// 16-byte envelope, so its length sits at 20.
	uint32_t n = w[0] == 0 ? w[2] : w[0] == RTSC_IDR ? w[5] : 0;
	if (n < 24 || n > uint32_t(len))
		return -1;
	return int(n);
}

// Where a route record without header items holds its key: the envelope
// (12), the header (23 bytes, padded, then its item count), the route's
// 42 fixed bytes padded to 4, the prefix's length and its byte count.
namespace {
// Worked out: the item count at 36 ends at 40, the fixed bytes reach 82 and pad to 84, the prefix
// length fills 84 to 87, the byte count sits at 88 and the key starts at 92.
constexpr int PEEK_TYPE_AT = 12 + 5, PEEK_NINFO_AT = 12 + 24, PEEK_KEYLEN_AT = 12 + 76,
	PEEK_KEY_AT = 12 + 80;
} // namespace

// Returns the message type, or -1 for a short or non-IDR record. key0 gets the key's first byte
// where it can be found and -1 otherwise. The arena is left alone, so an earlier rtsc_decode_env
// result remains usable.
extern "C" int
rtsc_peek_route(const void *buf, int len, int *key0)
{
	*key0 = -1;
	const auto *b = static_cast<const uint8_t *>(buf);
	uint32_t marker, ninfo, keylen;
	if (len < PEEK_NINFO_AT + 4)
		return -1;
	__builtin_memcpy(&marker, b, 4);
	if (marker != RTSC_IDR)
		return -1;
	int type = b[PEEK_TYPE_AT];
	__builtin_memcpy(&ninfo, b + PEEK_NINFO_AT, 4);
	// Header items would shift the later offsets, so a route carrying any reports its type only.
	if (type != 2 || ninfo != 0 || len <= PEEK_KEY_AT)
		return type;
	__builtin_memcpy(&keylen, b + PEEK_KEYLEN_AT, 4);
	// The check above makes the difference positive, so the cast cannot turn it into a huge limit.
	// A default route, with no key bytes, keeps key0 at -1.
	if (keylen != 0 && keylen <= uint32_t(len - PEEK_KEY_AT))
		*key0 = b[PEEK_KEY_AT];
	return type;
}

// Resetting the arena ends the life of whatever the previous decode returned, so env's contents
// must be used or copied before decoding again.
int
kernel::rtsc_decode_env(const void *buf, int len, rts_msg *env)
{
	arena_used = 0;
	mbuf m;
	flat_mbuf(&m, const_cast<void *>(buf), len, true);
	*env = {};
	// The decoder must consume exactly len bytes, so a record followed by another has to be cut to
	// its own length first.
	if (idr_decode_rts_msg_0(env, &m, 0, len, arena_alloc, nullptr) != len ||
	    env->rmsg_body == nullptr)
		return -1;
	return 0;
}

// What is put in out is copied by value, so it outlives the arena. A short, unknown-form or
// undecodable record gives -1 and leaves out zeroed.
extern "C" int
rtsc_decode(const void *buf, int len, struct rtsc_msg *out)
{
	__builtin_memset(out, 0, sizeof *out);
	if (len < 24)
		return -1;
	// The record may lie at any offset of what was read (a message of a
	// unit from a peer): its words are read byte-wise.
	const auto *b = static_cast<const uint8_t *>(buf);
	const uint32_t form = host32_get(b);
	if (form == 0) {
		// A plain message: the 24-byte header and its fixed part.
		out->version = b[4];
		out->type = b[5];
		out->op = b[6];
		out->flags = b[7];
		out->seq = host32_get(b + 12);
		out->origin = host32_get(b + 16);
		if (out->type == 85 && len >= 28)
			out->value = host32_get(b + 24);
		return 0;
	}
	if (form != RTSC_IDR)
		return -1;
	rts_msg env = {};
	if (rtsc_decode_env(buf, len, &env) != 0)
		return -1;
	auto *h = static_cast<rts_hdr *>(env.rmsg_body);
	out->form = RTSC_IDR;
	out->version = h->rtm_version;
	out->type = h->rtm_type;
	out->op = h->rtm_op;
	out->flags = h->rtm_flags;
	out->seq = h->rtm_seq;
	out->origin = h->rtm_origin;
	// Every encoded message record but the bare header (type 0) starts
	// with the 32-byte header; its handle word follows, or for sampling
	// the clip size and then it.
	static_assert(sizeof(rts_hdr) == 32 && sizeof(rts_base) == 32);
	if (env.rmsg_type != 0)
		__builtin_memcpy(&out->handle,
		    static_cast<const uint8_t *>(env.rmsg_body) + (env.rmsg_type == 40 ? 36 : 32), 4);
	rtsc_route *o = &out->obj;
	switch (env.rmsg_type) {
	case 1: {
		auto *t = static_cast<rtb_msg *>(env.rmsg_body);
		o->table = t->rtbm_table_idx;
		o->af = t->rtbm_family;
		if (t->rtbm_name != nullptr) {
			uint32_t n = t->rtbm_name_len < sizeof out->rtb_name - 1 ? t->rtbm_name_len
			    : uint32_t(sizeof out->rtb_name - 1);
			__builtin_memcpy(out->rtb_name, t->rtbm_name, n);
			out->rtb_name[n] = '\0';
		}
		break;
	}
	case 2: {
		auto *r = static_cast<rt_msg *>(env.rmsg_body);
		o->table = r->rtm_table_idx;
		o->af = r->rtm_af;
		o->rt_type = r->rtm_rt_kind;
		o->nh_type = r->rtm_nh_type;
		o->nh_flags = r->rtm_nh_flags;
		o->nh_ifl = r->rtm_nh_ifl.ri_ifl.iflx_index;
		o->nh_idx = r->rtm_nh_idx.nhx_index;
		o->ifl = r->rtm_ifl.iflx_index;
		o->rt_flags = r->rtm_rt_flags;
		o->ack_idx = r->rtm_ack_idx;
		o->nhinfo_kind = r->rtm_nhinfo_kind;
		// Kind and length alone are reported: o->nhinfo stays null, as the bytes themselves are
		// not copied out.
		o->nhinfo_len = r->rtm_nhinfo_len;
		o->rpf_nh_idx = r->rtm_list_nh_idx.nhx_index;
		copy_prefix(o, r->rtm_prefix);
		if (r->rtm_gateway != nullptr)
			__builtin_memcpy(o->gw_sa, r->rtm_gateway, r->rtm_gateway_len < sizeof o->gw_sa
			    ? r->rtm_gateway_len : sizeof o->gw_sa);
		break;
	}
	case 10: {
		auto *n = static_cast<rnh_msg *>(env.rmsg_body);
		o->nh_idx = n->rnhm_nh_idx.nhx_index;
		o->nh_type = n->rnhm_type;
		o->af = n->rnhm_family;
		o->nh_ifl = n->rnhm_ifl_idx.iflx_index;
		o->ack_idx = n->rnhm_ack_index;
		o->nhinfo_kind = n->rnhm_info_kind;
		o->nhinfo_len = n->rnhm_nh_info_len;
		break;
	}
	case 83: {
		// A composite next hop: its option TLVs ride in the generic item.
		auto *c = static_cast<rnhc_msg *>(env.rmsg_body);
		o->nh_idx = c->rnhcm_nh_idx.nhx_index;
		o->nh_type = 24;
		o->af = c->rnhcm_family;
		o->table = c->rnhcm_table;
		// If several items of kind 255 are present, the last one's length stands.
		for (uint32_t i = 0; i < h->rtm_ninfo; i++)
			if (h->rtm_info[i] != nullptr && h->rtm_info[i]->rmi_kind == 255) {
				o->nhinfo_kind = 255;
				o->nhinfo_len = h->rtm_info[i]->rmi_u.rmi_generic.itg_len;
			}
		break;
	}
	case 5: {
		auto *d = static_cast<ifdev_msg *>(env.rmsg_body);
		// For a device both indexes are the same; in the cases for units, families and addresses,
		// index is the unit's and devindex the device's.
		out->ifc.devindex = d->ifdm_index;
		out->ifc.index = d->ifdm_index;
		out->ifc.gen = d->ifdm_generation;
		out->ifc.state = d->ifdm_state;
		out->ifc.ctlr_index = d->ifdm_ctlr_index;
		out->ifc.flags = d->ifdm_flags;
		copy_name(&out->ifc, d->ifdm_name, d->ifdm_name_len);
		break;
	}
	case 6: {
		auto *l = static_cast<ifl_msg *>(env.rmsg_body);
		out->ifc.index = l->iflm_index.iflx_index;
		out->ifc.devindex = l->iflm_ifd_index;
		out->ifc.unit = l->iflm_unit;
		out->ifc.gen = l->iflm_generation;
		out->ifc.flags = l->iflm_flags;
		copy_name(&out->ifc, l->iflm_name, l->iflm_name_len);
		break;
	}
	case 7: {
		auto *f = static_cast<iff_msg *>(env.rmsg_body);
		out->ifc.index = f->iffm_ifl.iflx_index;
		out->ifc.devindex = f->iffm_ifd_index;
		out->ifc.unit = f->iffm_subunit;
		out->ifc.gen = f->iffm_generation;
		out->ifc.af = f->iffm_af;
		copy_name(&out->ifc, f->iffm_ifd_name, f->iffm_ifd_name_len);
		break;
	}
	case 8: {
		auto *a = static_cast<ifa_msg *>(env.rmsg_body);
		out->ifc.index = a->ifam_ifl_idx.iflx_index;
		out->ifc.devindex = a->ifam_devindex;
		out->ifc.unit = a->ifam_unit;
		out->ifc.gen = a->ifam_generation;
		out->ifc.af = a->ifam_family;
		// The length comes from the destination prefix but the address bytes from the local one,
		// so the interface's own address is reported with its network's length.
		out->ifc.plen = uint8_t(a->ifam_dest.pfx_plen);
		if (a->ifam_local.pfx_addr != nullptr)
			__builtin_memcpy(out->ifc.addr, a->ifam_local.pfx_addr,
			    a->ifam_local.pfx_addrlen < 16 ? a->ifam_local.pfx_addrlen : 16);
		copy_name(&out->ifc, a->ifam_devname, a->ifam_devname_len);
		break;
	}
	case 69: {
		auto *k = static_cast<ksync_msg *>(env.rmsg_body);
		out->sync.flags = k->ksm_flags;
		out->sync.seqno = k->ksm_seqno;
		out->sync.cookie = k->ksm_cp_cookie_id;
		break;
	}
	case 68: {
		auto *p = static_cast<pic_msg *>(env.rmsg_body);
		out->pic.index = p->pm_index;
		out->pic.type = p->pm_type;
		out->pic.attr = p->pm_attr;
		out->pic.flags = p->pm_flags;
		break;
	}
	case 82: {
		auto *t = static_cast<stp_msg *>(env.rmsg_body);
		out->stp.index = t->stm_index;
		out->stp.ifinst_len = t->stm_ifinst_len;
		out->stp.state = t->stm_state;
		out->stp.action = t->stm_action;
		out->stp.epoch = t->stm_epoch;
		out->stp.latest_clear_epoch = t->stm_latest_clear_epoch;
		out->stp.learning_disabled = t->stm_learning_disabled;
		out->stp.block_pending = t->stm_block_pending;
		out->stp.instance = t->stm_if_inst.sii_instance;
		out->stp.block_complete = t->stm_block_complete;
		out->stp.block_seq = t->stm_block_seq;
		// All 16 bytes are taken because a full-length name has no terminator; out->stp.name
		// therefore needs 17 bytes.
		__builtin_memcpy(out->stp.name, t->stm_if_inst.sii_name, 16);
		out->stp.name[16] = '\0';
		break;
	}
	case 40: {
		auto *m = static_cast<sample_msg *>(env.rmsg_body);
		// The sync fields are reused for sampling: flags holds the class, seqno the proto and
		// cookie the rate.
		out->sync.flags = m->sample_class;
		out->sync.seqno = m->proto;
		out->sync.cookie = m->rate;
		break;
	}
	case 28: {
		auto *t = static_cast<ntbl_msg *>(env.rmsg_body);
		out->ntbl.index = t->ntblm_index;
		out->ntbl.table = t->ntblm_tableid;
		uint32_t n = t->ntblm_name_len < sizeof out->ntbl.name - 1 ? t->ntblm_name_len
		    : uint32_t(sizeof out->ntbl.name - 1);
		if (t->ntblm_name != nullptr)
			__builtin_memcpy(out->ntbl.name, t->ntblm_name, n);
		out->ntbl.name[n] = '\0';
		// The full length is reported even when fewer bytes fit, so a reader must stop at the
		// smaller of data_len and the size of ntbl.data.
		out->ntbl.data_len = t->ntblm_data_len;
		n = t->ntblm_data_len < sizeof out->ntbl.data ? t->ntblm_data_len
		    : uint32_t(sizeof out->ntbl.data);
		if (t->ntblm_data != nullptr)
			__builtin_memcpy(out->ntbl.data, t->ntblm_data, n);
		break;
	}
	default:
		// Other types still succeed, with the header fields and handle filled in; the caller tells
		// them by out->type.
		break;
	}
	return 0;
}

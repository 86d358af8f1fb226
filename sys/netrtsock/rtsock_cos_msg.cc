// Builders of the class-of-service routing-socket messages.

#include "netrtsock/rtsock_cos_msg.h"

#include "net/cos/cos_store.h"
#include "sys/endian.h"

namespace kernel {

namespace {

struct cos_type_row {
	uint8_t type;
	uint8_t version;
	uint16_t fixlen;
};
constexpr cos_type_row cos_types[] = {
    {RTS_COS_INFO, 88, 28}, {RTS_COS_FABRIC, 88, 32}, {RTS_COS_FQSTATS, 89, 48},
    {RTS_COS_CLASS, 88, 44}, {RTS_COS_POLICY, 89, 172}, {RTS_COS_RED, 88, 40},
    {RTS_COS_REWRT, 89, 48}, {RTS_COS_POLICER, 88, 40}, {RTS_COS_SHAPER, 88, 40},
    {RTS_COS_GLOBAL, 88, 36}, {RTS_COS_FRAGMAP, 88, 48},
};

const cos_type_row *
row_of(uint8_t type)
{
	for (const auto &r : cos_types)
		if (r.type == type)
			return &r;
	return nullptr;
}

constexpr uint32_t
round4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// Writes fields at their offsets of one message.
struct put {
	uint8_t *b;
	void u8(uint32_t o, uint8_t v) { b[o] = v; }
	void u16(uint32_t o, uint16_t v) { host16_put(b + o, v); }
	void u32(uint32_t o, uint32_t v) { host32_put(b + o, v); }
	void u64(uint32_t o, uint64_t v) { host64_put(b + o, v); }
	void zero(uint32_t o, uint32_t n) { __builtin_memset(b + o, 0, n); }
};

// Bytes 4 to 22 of the header; 0 to 3 and 23 are not set.
put
header(void *buf, uint8_t type, uint8_t op, uint32_t seq, uint32_t len)
{
	const cos_type_row *r = row_of(type);
	put p{static_cast<uint8_t *>(buf)};
	p.u8(4, r->version);
	p.u8(5, type);
	p.u8(6, op);
	p.u8(7, 0);
	p.u32(8, len);
	p.u32(12, seq);
	p.u32(16, 0);
	p.u16(20, r->fixlen);
	p.u8(22, 0);
	return p;
}

uint16_t
class_param(uint32_t ifl_index, int type)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES ? ci->cls[type].param : 0;
}

uint16_t
rewrt_param(uint32_t ifl_index, int type, int slot)
{
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr && type >= 0 && type < COS_CLASS_TYPES && slot >= 0 &&
	        slot < COS_REWRT_SLOTS
	    ? ci->rewrt[type][slot].param
	    : 0;
}

uint32_t
limiter(uint8_t type, uint8_t op, uint32_t seq, const cos_policer_table *t, void *buf)
{
	put p = header(buf, type, op, seq, 40);
	p.u32(28, t->ifl_index);
	p.u32(32, t->bandwidth);
	p.u32(36, t->burst);
	return 40;
}

} // namespace

uint8_t
rts_cos_version(uint8_t type)
{
	const cos_type_row *r = row_of(type);
	return r != nullptr ? r->version : 0;
}

uint16_t
rts_cos_fixlen(uint8_t type)
{
	const cos_type_row *r = row_of(type);
	return r != nullptr ? r->fixlen : 0;
}

uint32_t
rts_cosinfomlen()
{
	return 28;
}

uint32_t
rts_cosinfomput(uint8_t op, uint32_t seq, uint32_t value, void *buf)
{
	put p = header(buf, RTS_COS_INFO, op, seq, 28);
	p.u32(24, value);
	return 28;
}

uint32_t
rts_cosfabricmlen(uint32_t count)
{
	return 32 + 4 * count;
}

uint32_t
rts_cosfabricmput(uint8_t op, uint32_t seq, const cos_fabric_table *t, void *buf)
{
	uint32_t len = rts_cosfabricmlen(t->count);
	put p = header(buf, RTS_COS_FABRIC, op, seq, len);
	p.u16(28, t->count);
	p.u16(30, uint16_t(4 * t->count));
	for (uint32_t i = 0; i < t->count; i++) {
		p.u16(32 + 4 * i, t->entries[i].w0);
		p.u8(34 + 4 * i, t->entries[i].b2);
	}
	return len;
}

uint32_t
rts_cosclassmlen(const cos_class_table *t, int type)
{
	uint32_t count = t != nullptr ? t->count : type == COS_CLASS_FIXED ? 1 : 0;
	return 44 + 4 * count;
}

uint32_t
rts_cosclassmput(uint8_t op, uint32_t seq, const cos_class_table *t, uint16_t number,
    uint32_t ifl_index, int type, void *buf)
{
	uint32_t len = rts_cosclassmlen(t, type);
	put p = header(buf, RTS_COS_CLASS, op, seq, len);
	p.u32(28, ifl_index);
	p.u16(34, t != nullptr ? t->type : uint16_t(type));
	p.u16(36, class_param(ifl_index, type));
	if (t != nullptr) {
		p.u16(32, t->number);
		p.u16(40, t->count);
		p.u16(42, uint16_t(4 * t->count));
		for (uint32_t i = 0; i < t->count; i++) {
			p.u16(44 + 4 * i, t->entries[i].w0);
			p.u8(46 + 4 * i, t->entries[i].b2);
			p.u8(47 + 4 * i, t->entries[i].b3);
		}
	} else if (type == COS_CLASS_FIXED) {
		// The forwarding class travels as the one entry.
		p.u16(32, 0);
		p.u16(40, 1);
		p.u16(42, 4);
		p.u16(44, number);
		p.u16(46, 0);
	} else {
		p.u16(32, number);
		p.u16(40, 0);
		p.u16(42, 0);
	}
	return len;
}

uint32_t
rts_cosfragmapmlen(const cos_fragmap_table *t)
{
	return 48 + 20 * (t != nullptr ? t->count : 0);
}

uint32_t
rts_cosfragmapmput(uint8_t op, uint32_t seq, const cos_fragmap_table *t, uint16_t number,
    uint32_t ifl_index, void *buf)
{
	uint32_t len = rts_cosfragmapmlen(t);
	uint32_t count = t != nullptr ? t->count : 0;
	put p = header(buf, RTS_COS_FRAGMAP, op, seq, len);
	p.u32(28, ifl_index);
	p.u32(32, t != nullptr ? t->number : number);
	p.u32(36, count);
	p.u32(44, 20 * count);
	for (uint32_t i = 0; i < count; i++)
		for (uint32_t w = 0; w < 5; w++)
			p.u32(48 + 20 * i + 4 * w, t->entries[i].w[w]);
	return len;
}

uint32_t
rts_cosredmlen(uint32_t count)
{
	return 40 + round4(2 * count);
}

uint32_t
rts_cosredmput(uint8_t op, uint32_t seq, const cos_red_table *t, void *buf)
{
	uint32_t len = rts_cosredmlen(t->count);
	put p = header(buf, RTS_COS_RED, op, seq, len);
	p.u16(28, t->number);
	p.u16(30, t->count);
	p.u16(32, uint16_t(2 * t->count));
	p.zero(40 + 2 * t->count, len - 40 - 2 * t->count);
	for (uint32_t i = 0; i < t->count; i++) {
		p.u8(40 + 2 * i, t->entries[i].b0);
		p.u8(41 + 2 * i, t->entries[i].b1);
	}
	return len;
}

uint32_t
rts_cosrewrtmlen(const cos_rewrt_table *t)
{
	return 48 + round4(10 * (t != nullptr ? t->count : 0));
}

uint32_t
rts_cosrewrtmput(uint8_t op, uint32_t seq, const cos_rewrt_table *t, uint16_t number,
    uint32_t ifl_index, int type, int slot, void *buf)
{
	uint32_t len = rts_cosrewrtmlen(t);
	uint32_t count = t != nullptr ? t->count : 0;
	put p = header(buf, RTS_COS_REWRT, op, seq, len);
	p.u32(28, ifl_index);
	p.u16(32, t != nullptr ? t->number : number);
	p.u16(34, t != nullptr ? t->type : uint16_t(type));
	p.u16(36, uint16_t(slot));
	p.u16(38, rewrt_param(ifl_index, type, slot));
	p.u16(42, uint16_t(count));
	p.u16(44, uint16_t(10 * count));
	p.zero(48 + 10 * count, len - 48 - 10 * count);
	for (uint32_t i = 0; i < count; i++) {
		uint32_t at = 48 + 10 * i;
		p.u16(at, t->entries[i].w0);
		__builtin_memcpy(p.b + at + 2, t->entries[i].a, 4);
		__builtin_memcpy(p.b + at + 6, t->entries[i].b, 4);
	}
	return len;
}

uint32_t
rts_cospolicermlen()
{
	return 40;
}

uint32_t
rts_cospolicermput(uint8_t op, uint32_t seq, const cos_policer_table *t, void *buf)
{
	return limiter(RTS_COS_POLICER, op, seq, t, buf);
}

uint32_t
rts_cosshapermlen()
{
	return 40;
}

uint32_t
rts_cosshapermput(uint8_t op, uint32_t seq, const cos_policer_table *t, void *buf)
{
	return limiter(RTS_COS_SHAPER, op, seq, t, buf);
}

uint32_t
rts_cospolicymlen(uint32_t queues, uint32_t shapers)
{
	return 172 + COS_POLICY_QUEUE_MSGLEN * queues + 24 * shapers;
}

uint32_t
rts_cospolicymput(uint8_t op, uint32_t seq, const cos_policy_table *t, void *buf)
{
	uint32_t len = rts_cospolicymlen(t->num_queues, t->num_adap_shapers);
	put p = header(buf, RTS_COS_POLICY, op, seq, len);
	p.u32(28, t->policy_id);
	p.u32(32, t->adap_shaper_id);
	p.u32(36, uint32_t(t->ifd_index));
	p.u32(40, uint32_t(t->ifl_index));
	p.u32(44, uint32_t(t->vc_index));
	p.u32(48, t->type);
	p.u32(52, t->srvc);
	p.u32(56, t->srvc_instance);
	p.u64(60, t->guaranteed_rate);
	p.u64(68, t->delay_buffer_rate);
	p.u64(76, t->delay_buffer_time);
	p.u64(84, t->rem_shaping_rate);
	p.u64(92, t->rem_guaranteed_rate);
	p.u64(100, t->rem_delay_buffer_rate);
	p.u8(108, t->rem_sh_type);
	p.u8(109, t->rem_dbr_type);
	p.u32(112, t->exc_bw_type);
	p.u64(116, t->exc_bw_rate);
	p.u64(128, t->shaping_rate);
	p.u64(136, t->rate2);
	p.u32(144, t->num_queues);
	p.u32(148, t->num_adap_shapers);
	p.u32(152, COS_POLICY_QUEUE_MSGLEN * t->num_queues);
	p.u32(156, 24 * t->num_adap_shapers);
	bool kept = t->kind == 1 || t->kind == 2;
	p.u32(164, kept ? t->kind : 5);
	p.u16(168, kept ? t->kind_value : 0);
	for (uint32_t i = 0; i < t->num_queues; i++) {
		const cos_policy_queue &q = t->queues[i];
		uint32_t at = 172 + COS_POLICY_QUEUE_MSGLEN * i;
		p.u64(at, q.p0);
		p.u32(at + 8, q.p8);
		for (uint32_t k = 0; k < 4; k++)
			p.u32(at + 12 + 4 * k, q.p12[k]);
		p.u16(at + 28, uint16_t(q.p28));
		p.u16(at + 30, q.p30);
		p.u16(at + 32, q.p32);
		for (uint32_t r = 0; r < 4; r++)
			for (uint32_t c = 0; c < 2; c++)
				p.u16(at + 34 + 4 * r + 2 * c, q.drop[r][c]);
		p.u16(at + 50, q.p50);
		p.u16(at + 52, q.p52);
		p.u8(at + 54, q.p54);
	}
	uint32_t at = 172 + COS_POLICY_QUEUE_MSGLEN * t->num_queues;
	for (uint32_t i = 0; i < t->num_adap_shapers; i++)
		for (uint32_t w = 0; w < 6; w++)
			p.u32(at + 24 * i + 4 * w, t->shapers[i].w[w]);
	return len;
}

uint32_t
rts_cosglobalmlen(uint32_t count)
{
	return 40 + 8 * count;
}

uint32_t
rts_cosglobalmput(uint8_t op, uint32_t seq, const cos_global_container *g, void *buf)
{
	uint32_t count = g->fcq != nullptr ? g->fcq->count : 0;
	uint32_t len = rts_cosglobalmlen(count);
	put p = header(buf, RTS_COS_GLOBAL, op, seq, len);
	p.u32(28, 8 * count + 4);
	p.u8(32, g->plp_copy);
	p.u8(33, g->tri_color);
	p.u16(36, uint16_t(count));
	for (uint32_t i = 0; i < count; i++) {
		const cos_fcq_entry &e = g->fcq->entries[i];
		p.u32(40 + 8 * i, e.w0);
		p.u16(44 + 8 * i, e.w4);
		p.u16(46 + 8 * i, e.w6);
	}
	return len;
}

} // namespace kernel

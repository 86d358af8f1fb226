// Monitor (43) and monitoring-state (44) message layouts: the checked
// reading of a request, the writing of an instance, of a deleted one's
// identity and of an engine's state reply.

#include "ifjournal/ifs_monitor_records.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Converts monitor instances to and from a flat message: a fixed part addressed by offset, then a
// tail of name, destinations, source and text whose lengths stand in the fixed part. The parser
// checks those lengths before it copies. Live and deleted instances share one writer, which only
// computes the length when it gets no buffer, so a caller can size first and write second. An
// engine's state reply is first turned into host order and then packed block by block into its own
// message.
const rts_monitor_ops *rts_monitor_hooks;
const pfe_monitor_owner_ops *pfe_monitor_owner;

namespace {

// Offsets of the monitor message's fixed part.
enum : uint32_t {
	MO_FIXLEN = 20, MO_TYPE = 22, MO_UNIT = 28, MO_SPORT = 32, MO_GROUP = 34, MO_ACTIVE = 36,
	MO_INACTIVE = 38, MO_FIN = 40, MO_AGGR_INTERVAL = 42, MO_PROTO = 45, MO_ENG_TYPE = 46,
	MO_ENG_ID = 47, MO_IIF = 48, MO_OIF = 52, MO_AS_TYPE = 56, MO_AGGR_TYPES = 60,
	MO_CAIDA = 64, MO_SAMPLE_RATE = 68, MO_KEY = 72, MO_COLLECTOR = 76, MO_COUNT = 80,
	MO_NAME_LEN = 84, MO_DPLEN = 216, MO_DPORT = 248, MO_FORMAT = 264, MO_SPLEN = 272,
	MO_TEXT_LEN = 274,
};

// Goes through memcpy because a message pointer plus an offset need not be aligned for T; the
// value is taken in host byte order.
template <typename T>
T
rd(const uint8_t *p, uint32_t off)
{
	T v;
	memcpy(&v, p + off, sizeof v);
	return v;
}

template <typename T>
void
wr(uint8_t *p, uint32_t off, T v)
{
	memcpy(p + off, &v, sizeof v);
}

// Rounds a string item up to whole 32-bit words: 5 becomes 8, while 0 stays 0 and takes no room.
uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// Addresses travel in whole 32-bit words whatever the prefix length: 24 bits take 4 bytes, 33 take
// 8, 0 take none.
uint32_t
addr_bytes(uint32_t bits)
{
	return (bits + 31) / 32 * 4;
}

// A string item of len bytes (with the terminator): its characters and
// the terminator at the end, no earlier one.
bool
string_ok(const uint8_t *p, uint32_t len)
{
	// For a length of 5 strnlen must give exactly 4: a result of 5 means no terminator, a smaller
	// one an early terminator. Length 0 means the item is absent.
	return len == 0 || strnlen(reinterpret_cast<const char *>(p), len) == len - 1;
}

uint32_t
name_chars(const mon_key &key)
{
	return uint32_t(strnlen(key.name, MON_NAME_MAX));
}

uint32_t
text_chars(const char *text)
{
	// The scan stops one short of the array, so the length with its terminator never exceeds
	// MON_TEXT_MAX, the limit the parser accepts.
	return uint32_t(strnlen(text, MON_TEXT_MAX - 1));
}

} // namespace

// Returns 0, EMSGSIZE when the lengths do not fit the message, or EINVAL for a bad value. The view
// keeps the caller's message pointer, and after an error it may be partly filled.
int
mon_msg_parse(const uint8_t *msg, uint32_t len, mon_msg_view *out)
{
	memset(out, 0, sizeof(*out));
	if (len < sizeof(uint32_t) * 3)
		return EMSGSIZE;
	const uint8_t version = msg[4];
	const uint32_t total = rd<uint32_t>(msg, 8);
	// The total must reach past the 16-bit field at offset 20 before that field is read. Versions
	// above 90 must also hold the whole fixed part here; a shorter older message gets its error
	// from the checks below.
	if (total > len || (version > 90 && total < RTS_MON_FIXLEN) || total < MO_FIXLEN + 2)
		return EMSGSIZE;
	const uint32_t fixlen = rd<uint16_t>(msg, MO_FIXLEN);
	if (total < fixlen)
		return EMSGSIZE;
	// Together with the check before it this keeps the fixed-offset reads below inside the
	// message. A longer fixed part is accepted, and its extra bytes are skipped because the tail
	// starts at fixlen.
	if (fixlen < RTS_MON_FIXLEN)
		return EINVAL;
	out->msg = msg;
	out->len = total;
	out->op = msg[6];
	mon_params &p = out->p;
	p.count = rd<uint32_t>(msg, MO_COUNT);
	p.name_len = rd<uint16_t>(msg, MO_NAME_LEN);
	p.splen = rd<uint16_t>(msg, MO_SPLEN);
	p.text_len = rd<uint16_t>(msg, MO_TEXT_LEN);
	// These limits bound the copies into the view's arrays. The name length counts its terminator,
	// hence the extra one; MON_TEXT_MAX already includes the text's.
	if (p.count > MON_MAX_DEST || p.name_len > MON_NAME_MAX + 1 || p.splen > MON_ADDR_BITS ||
	    p.text_len > MON_TEXT_MAX)
		return EINVAL;
	for (uint32_t i = 0; i < MON_MAX_DEST; i++) {
		p.dplen[i] = uint16_t(rd<uint32_t>(msg, MO_DPLEN + 4 * i));
		p.dport[i] = rd<uint16_t>(msg, MO_DPORT + 2 * i);
		p.format[i] = msg[MO_FORMAT + i];
		// The check reads the full 32-bit value again, since the stored copy is cut to 16 bits:
		// 65568 would be stored as 32 and pass. Slots past the count are not checked.
		if (i < p.count && rd<uint32_t>(msg, MO_DPLEN + 4 * i) > MON_ADDR_BITS)
			return EINVAL;
	}
	// The tail, each item checked against the message before it is read.
	uint32_t at = fixlen;
	// Hands out the next n bytes of the tail and moves on. As at never exceeds total, the
	// subtraction cannot wrap, whereas at + n could.
	auto take = [&](uint32_t n, const uint8_t **where) {
		if (n > total - at)
			return false;
		*where = msg + at;
		at += n;
		return true;
	};
	const uint8_t *name = nullptr, *src = nullptr, *text = nullptr;
	if (!take(pad4(p.name_len), &name))
		return EMSGSIZE;
	// The string is checked over its own length, not the padding: a name length of 5 consumes 8
	// bytes, of which the last 3 are ignored.
	if (!string_ok(name, p.name_len))
		return EINVAL;
	for (uint32_t i = 0; i < p.count; i++) {
		const uint8_t *a;
		if (!take(addr_bytes(p.dplen[i]), &a))
			return EMSGSIZE;
		memcpy(p.dst[i], a, addr_bytes(p.dplen[i]));
	}
	if (!take(addr_bytes(p.splen), &src))
		return EMSGSIZE;
	memcpy(p.src, src, addr_bytes(p.splen));
	if (!take(pad4(p.text_len), &text))
		return EMSGSIZE;
	if (!string_ok(text, p.text_len))
		return EINVAL;
	// The terminator is left out of the copy; the bytes after the characters are already zero from
	// the memset at the start.
	if (p.name_len != 0)
		memcpy(out->key.name, name, p.name_len - 1u);
	if (p.text_len != 0)
		memcpy(p.text, text, p.text_len - 1u);
	out->key.unit = uint16_t(rd<uint32_t>(msg, MO_UNIT));
	out->key.monitor_type = msg[MO_TYPE];
	out->key.instance_key = rd<uint32_t>(msg, MO_KEY);
	p.collector_select = rd<uint32_t>(msg, MO_COLLECTOR);
	p.sport = rd<uint16_t>(msg, MO_SPORT);
	p.group_idx = rd<uint16_t>(msg, MO_GROUP);
	p.active_timeout = rd<uint16_t>(msg, MO_ACTIVE);
	p.inactive_timeout = rd<uint16_t>(msg, MO_INACTIVE);
	p.tcp_fin_timeout = rd<uint16_t>(msg, MO_FIN);
	p.aggr_export_interval = rd<uint16_t>(msg, MO_AGGR_INTERVAL);
	p.proto = msg[MO_PROTO];
	p.eng_type = msg[MO_ENG_TYPE];
	p.eng_id = msg[MO_ENG_ID];
	p.iif_index = rd<uint32_t>(msg, MO_IIF);
	p.oif_index = rd<uint32_t>(msg, MO_OIF);
	p.as_type = rd<uint32_t>(msg, MO_AS_TYPE);
	p.aggr_types = rd<uint32_t>(msg, MO_AGGR_TYPES);
	p.caida_compliant = rd<uint32_t>(msg, MO_CAIDA);
	p.sample_rate = rd<uint32_t>(msg, MO_SAMPLE_RATE);
	return 0;
}

// With a null buffer only the length is returned. Otherwise the buffer must hold that many bytes
// and its fixed part must already be cleared by mon_hdr, because gaps such as offsets 23 to 27 are
// not written here.
uint32_t
get_monitoring_params(uint8_t *buf, const mon_key &key, const mon_params &p)
{
	// String lengths are counted from the characters rather than taken from the stored name_len
	// and text_len, so the announced lengths match what is written. A two-character name announces
	// 3 and occupies 4 bytes; an empty one announces 0.
	const uint32_t nchars = name_chars(key), tchars = text_chars(p.text);
	const uint32_t name_len = nchars != 0 ? nchars + 1 : 0;
	const uint32_t text_len = tchars != 0 ? tchars + 1 : 0;
	// The clamp keeps the loops below inside the destination arrays.
	const uint32_t count = p.count <= MON_MAX_DEST ? p.count : MON_MAX_DEST;
	uint32_t len = RTS_MON_FIXLEN + pad4(name_len) + addr_bytes(p.splen) + pad4(text_len);
	for (uint32_t i = 0; i < count; i++)
		len += addr_bytes(p.dplen[i]);
	if (buf == nullptr)
		return len;
	wr<uint32_t>(buf, 8, len);
	wr<uint16_t>(buf, MO_FIXLEN, uint16_t(RTS_MON_FIXLEN));
	buf[MO_TYPE] = key.monitor_type;
	wr<uint32_t>(buf, MO_UNIT, key.unit);
	wr<uint16_t>(buf, MO_SPORT, p.sport);
	wr<uint16_t>(buf, MO_GROUP, p.group_idx);
	wr<uint16_t>(buf, MO_ACTIVE, p.active_timeout);
	wr<uint16_t>(buf, MO_INACTIVE, p.inactive_timeout);
	wr<uint16_t>(buf, MO_FIN, p.tcp_fin_timeout);
	wr<uint16_t>(buf, MO_AGGR_INTERVAL, p.aggr_export_interval);
	buf[MO_PROTO] = p.proto;
	buf[MO_ENG_TYPE] = p.eng_type;
	buf[MO_ENG_ID] = p.eng_id;
	wr<uint32_t>(buf, MO_IIF, p.iif_index);
	wr<uint32_t>(buf, MO_OIF, p.oif_index);
	wr<uint32_t>(buf, MO_AS_TYPE, p.as_type);
	wr<uint32_t>(buf, MO_AGGR_TYPES, p.aggr_types);
	wr<uint32_t>(buf, MO_CAIDA, p.caida_compliant);
	wr<uint32_t>(buf, MO_SAMPLE_RATE, p.sample_rate);
	wr<uint32_t>(buf, MO_KEY, key.instance_key);
	wr<uint32_t>(buf, MO_COLLECTOR, p.collector_select);
	wr<uint32_t>(buf, MO_COUNT, count);
	wr<uint16_t>(buf, MO_NAME_LEN, uint16_t(name_len));
	// Slots past the count are written as zero, so leftover parameters there do not reach the
	// message.
	for (uint32_t i = 0; i < MON_MAX_DEST; i++) {
		wr<uint32_t>(buf, MO_DPLEN + 4 * i, i < count ? p.dplen[i] : 0);
		wr<uint16_t>(buf, MO_DPORT + 2 * i, i < count ? p.dport[i] : 0);
		buf[MO_FORMAT + i] = i < count ? p.format[i] : 0;
	}
	wr<uint16_t>(buf, MO_SPLEN, p.splen);
	wr<uint16_t>(buf, MO_TEXT_LEN, uint16_t(text_len));
	uint32_t at = RTS_MON_FIXLEN;
	// Clearing the padded size first supplies both terminator and padding: a four-character name
	// takes 8 bytes, the last four zero. It needs n to be no larger than padded.
	auto put = [&](const void *src, uint32_t n, uint32_t padded) {
		memset(buf + at, 0, padded);
		memcpy(buf + at, src, n);
		at += padded;
	};
	// The order of these items must match the one in which mon_msg_parse takes them, since nothing
	// in the tail marks where an item begins.
	put(key.name, nchars, pad4(name_len));
	for (uint32_t i = 0; i < count; i++)
		put(p.dst[i], addr_bytes(p.dplen[i]), addr_bytes(p.dplen[i]));
	put(p.src, addr_bytes(p.splen), addr_bytes(p.splen));
	put(p.text, tchars, pad4(text_len));
	return at;
}

void
mon_del_ident_fill(mon_del_ident *id, const mon_node *n)
{
	// The identity gets its own copies of the arrays, so the delete message can be built after the
	// node is gone.
	memset(id, 0, sizeof(*id));
	memcpy(id->name, n->key.name, MON_NAME_MAX);
	id->unit = n->key.unit;
	id->ifd_index = n->ifd_index;
	id->ifl_index = n->ifl_index;
	id->nic = n->fpc;
	id->pic = n->pic;
	id->valid = n->resolved;
	id->name_len = n->p.name_len;
	id->collector_select = n->p.collector_select;
	id->count = n->p.count;
	memcpy(id->dst, n->p.dst, sizeof id->dst);
	memcpy(id->dplen, n->p.dplen, sizeof id->dplen);
	memcpy(id->dport, n->p.dport, sizeof id->dport);
	memcpy(id->format, n->p.format, sizeof id->format);
	memcpy(id->src, n->p.src, sizeof id->src);
	memcpy(id->text, n->p.text, sizeof id->text);
	id->splen = n->p.splen;
	id->text_len = n->p.text_len;
	id->sport = n->p.sport;
	id->group_idx = n->p.group_idx;
	id->inactive_timeout = n->p.inactive_timeout;
	id->active_timeout = n->p.active_timeout;
	id->tcp_fin_timeout = n->p.tcp_fin_timeout;
	id->aggr_export_interval = n->p.aggr_export_interval;
	id->proto = n->p.proto;
	id->eng_type = n->p.eng_type;
	id->eng_id = n->p.eng_id;
	id->monitor_type = n->key.monitor_type;
	id->instance_key = n->key.instance_key;
	id->iif_index = n->p.iif_index;
	id->oif_index = n->p.oif_index;
	id->as_type = n->p.as_type;
	id->aggr_types = n->p.aggr_types;
	id->caida_compliant = n->p.caida_compliant;
	id->sample_rate = n->p.sample_rate;
}

// A deleted instance: its key and parameters without destinations, AS
// and aggregation fields, collector or sample rate.
uint32_t
get_monitor_params_from_ident(uint8_t *buf, const mon_del_ident *id)
{
	mon_key key = {};
	memcpy(key.name, id->name, MON_NAME_MAX);
	// The writer counts the characters itself, so an instance recorded without a name needs the
	// array cleared to send none.
	if (id->name_len == 0)
		memset(key.name, 0, sizeof key.name);
	key.unit = id->unit;
	key.monitor_type = id->monitor_type;
	key.instance_key = id->instance_key;
	// Zeroed parameters leave the count at 0, so the writer emits no destinations although the
	// identity holds them.
	mon_params p = {};
	memcpy(p.src, id->src, sizeof p.src);
	memcpy(p.text, id->text, sizeof p.text);
	p.text[MON_TEXT_MAX - 1] = 0;
	// The writer copies as many source bytes as this length implies, so it is held to what the
	// address array is meant for.
	p.splen = id->splen <= MON_ADDR_BITS ? id->splen : MON_ADDR_BITS;
	p.sport = id->sport;
	p.group_idx = id->group_idx;
	p.active_timeout = id->active_timeout;
	p.inactive_timeout = id->inactive_timeout;
	p.tcp_fin_timeout = id->tcp_fin_timeout;
	p.aggr_export_interval = id->aggr_export_interval;
	p.proto = id->proto;
	p.eng_type = id->eng_type;
	p.eng_id = id->eng_id;
	p.iif_index = id->iif_index;
	p.oif_index = id->oif_index;
	return get_monitoring_params(buf, key, p);
}

namespace {

// Clears the whole fixed part, so it must run before the fields are written. The total length at
// offset 8 is left to get_monitoring_params.
void
mon_hdr(uint8_t *buf, int op, uint32_t seq)
{
	memset(buf, 0, RTS_MON_FIXLEN);
	buf[4] = RTS_MON_VERSION;
	buf[5] = RTS_MON_TYPE;
	buf[6] = uint8_t(op);
	wr<uint32_t>(buf, 12, seq);
}

} // namespace

uint32_t
rts_mon_mput(int op, uint32_t seq, const mon_node *node, uint8_t *buf)
{
	if (buf != nullptr)
		mon_hdr(buf, op, seq);
	return get_monitoring_params(buf, node->key, node->p);
}

uint32_t
mon_msg_len(const mon_node *node)
{
	return get_monitoring_params(nullptr, node->key, node->p);
}

uint32_t
rts_mon_mlen(const mon_node *node)
{
	return mon_msg_len(node);
}

uint32_t
rts_mon_delmput(const mon_del_ident *id, uint8_t *buf)
{
	// A delete carries operation 3 and sequence 0; with a null buffer the header is skipped and
	// only the length comes back.
	if (buf != nullptr)
		mon_hdr(buf, 3, 0);
	return get_monitor_params_from_ident(buf, id);
}

uint32_t
rts_mon_delmlen(const mon_del_ident *id)
{
	return rts_mon_delmput(id, nullptr);
}

// ----- monitoring state

namespace {

// The sections of the engines' reply: offset in the 200-byte payload and
// the widths of their fields, in order.
struct section {
	uint32_t off;
	uint8_t u64s, u32s, u16s, bytes;
};
// Each section's widths add up to the distance to the next: the first has 2 * 8 + 2 * 4 = 24
// bytes, from 16 to 40, and the last 4 * 4 + 2 * 2 + 4 = 24, from 176 to 200.
constexpr section SECTIONS[MON_STATE_BLOCKS] = {
	{16, 2, 2, 0, 0}, {40, 3, 4, 0, 0}, {80, 2, 8, 0, 0}, {128, 4, 4, 0, 0}, {176, 0, 4, 2, 4},
};

} // namespace

void
mon_state_reply_from_wire(mon_state_reply *r, const uint8_t *p)
{
	r->query = be32_get(p);
	r->ifd_index = be32_get(p + 4);
	r->flags = be32_get(p + 8);
	r->slot = be16_get(p + 12);
	r->seq = be16_get(p + 14);
	memcpy(r->blocks, p + 16, sizeof r->blocks);
	// Converts the copied blocks in place, whether or not the flags select them. The pointer runs
	// on from the 64-bit fields to the 32-bit and 16-bit ones; the single bytes at the end need no
	// conversion.
	for (const section &s : SECTIONS) {
		uint8_t *b = r->blocks + (s.off - 16);
		for (int i = 0; i < s.u64s; i++, b += 8)
			wr<uint64_t>(b, 0, be64_get(b));
		for (int i = 0; i < s.u32s; i++, b += 4)
			wr<uint32_t>(b, 0, be32_get(b));
		for (int i = 0; i < s.u16s; i++, b += 2)
			wr<uint16_t>(b, 0, be16_get(b));
	}
}

uint32_t
mon_state_msg_len(const mon_state_reply *r)
{
	uint32_t len = RTS_MON_STATE_FIXLEN;
	// Bit i of the flags selects block i, so flags of 0x5 add the lengths of blocks 0 and 2.
	for (uint32_t i = 0; i < MON_STATE_BLOCKS; i++)
		if (r->flags & (1u << i))
			len += MON_STATE_BLOCK_LEN[i];
	return len;
}

uint32_t
rts_mon_state_mput(int op, uint32_t seq, const mon_state_reply *r, uint8_t *buf)
{
	// The buffer must hold this many bytes; unlike rts_mon_mput, this function has no length-only
	// mode.
	const uint32_t len = mon_state_msg_len(r);
	memset(buf, 0, RTS_MON_STATE_FIXLEN);
	using M = rts_mon_state_msg;
	buf[offsetof(M, version)] = RTS_MON_STATE_VERSION;
	buf[offsetof(M, type)] = RTS_MON_STATE_TYPE;
	buf[offsetof(M, op)] = uint8_t(op);
	wr<uint32_t>(buf, offsetof(M, rtsms_msglen), len);
	wr<uint32_t>(buf, offsetof(M, seq), seq);
	wr<uint16_t>(buf, offsetof(M, fixed_len), uint16_t(RTS_MON_STATE_FIXLEN));
	wr<uint32_t>(buf, offsetof(M, query), r->query);
	wr<uint32_t>(buf, offsetof(M, ifd_index), r->ifd_index);
	wr<uint32_t>(buf, offsetof(M, block_mask), r->flags & 0x1f);
	uint32_t at = RTS_MON_STATE_FIXLEN;
	for (uint32_t i = 0; i < MON_STATE_BLOCKS; i++) {
		// A block not selected keeps the length 0 from the memset and takes no room, so selected
		// blocks are packed together: with flags 0x5, block 2 is read from its fixed place at 64
		// in the reply and written directly after block 0.
		if (!(r->flags & (1u << i)))
			continue;
		buf[offsetof(M, block_len) + i] = MON_STATE_BLOCK_LEN[i];
		memcpy(buf + at, r->blocks + (SECTIONS[i].off - 16), MON_STATE_BLOCK_LEN[i]);
		at += MON_STATE_BLOCK_LEN[i];
	}
	return at;
}

} // namespace kernel

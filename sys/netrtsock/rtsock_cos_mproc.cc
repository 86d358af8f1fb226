// The routing-socket handlers of the class-of-service messages: each
// validates its message, makes the requester the current request, changes
// or reads the store, publishes what changed and answers gets from the
// store. Every delete checks the object's presence first, so the store's
// consistency panics stay out of reach of requests.

#include "netrtsock/rtsock_cos_mproc.h"

#include "net/cos/cos_engines.h"
#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_cos_remote.h"
#include "netrtsock/rtsock_cos_report.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mul_checked.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint8_t COS_DAEMON_ORIGIN = 12;

cos_msg
view_of(void *message)
{
	auto *m = static_cast<mbuf *>(message);
	return {mtod<const uint8_t *>(m), uint32_t(m_pkthdr(m).len)};
}

// Size checks; v >= V adds the tests older versions skip.
struct sizes {
	uint8_t V;
	uint16_t fix;		// the fixed part the version V has
	uint32_t count_at, bytes_at;	// 0: no entries
	uint8_t wide;		// count and bytes are u32
	uint32_t entry;
};

int
entries_fit(const cos_msg &m, uint32_t fix, uint32_t bytes)
{
	uint32_t end;
	if (__builtin_add_overflow(fix, bytes, &end) || end > m.len)
		return EMSGSIZE;
	return 0;
}

int
check_table(const cos_msg &m, const sizes &s)
{
	uint8_t v = m.u8(4);
	uint32_t fix = m.u16(20);
	if ((v >= s.V && m.len < s.fix) || m.len < fix)
		return EMSGSIZE;
	if ((v >= s.V && fix != s.fix) || fix < 24)
		return EINVAL;
	uint32_t count = s.wide ? m.u32(s.count_at) : m.u16(s.count_at);
	uint32_t bytes = s.wide ? m.u32(s.bytes_at) : m.u16(s.bytes_at);
	if (s.wide && count > 0xffff)
		return EINVAL;
	uint32_t want;
	if (!mul_checked(count, s.entry, &want) || bytes != want)
		return EINVAL;
	return entries_fit(m, fix, bytes);
}

int
validate(uint8_t type, const cos_msg &m)
{
	uint8_t v = m.u8(4);
	uint32_t fix = m.u16(20);
	switch (type) {
	case RTS_COS_INFO:
		return v >= 88 && m.len != 28 ? EMSGSIZE : 0;
	case RTS_COS_FABRIC: return check_table(m, {88, 32, 28, 30, 0, 4});
	case RTS_COS_CLASS: return check_table(m, {88, 44, 40, 42, 0, 4});
	case RTS_COS_RED: return check_table(m, {88, 40, 30, 32, 0, 2});
	case RTS_COS_REWRT: return check_table(m, {89, 48, 42, 44, 0, 10});
	case RTS_COS_FRAGMAP: return check_table(m, {88, 48, 36, 44, 1, 20});
	case RTS_COS_POLICY: {
		if ((v >= 89 && m.len < 172) || m.len < fix)
			return EMSGSIZE;
		if ((v >= 89 && fix != 172) || fix < 24)
			return EINVAL;
		uint32_t q = m.u32(144), s = m.u32(148), qb, sb;
		if (!mul_checked<uint32_t>(q, 56, &qb) || qb != m.u32(152) ||
		    !mul_checked<uint32_t>(s, 24, &sb) || sb != m.u32(156))
			return EINVAL;
		if (q > 0xffff || s > 0xffff)
			return EINVAL;
		return entries_fit(m, fix, ((qb + 3) & ~3u) + ((sb + 3) & ~3u));
	}
	case RTS_COS_POLICER:
	case RTS_COS_SHAPER:
		if (v >= 88 && m.len != 40)
			return EMSGSIZE;
		return fix != 40 ? EINVAL : 0;
	case RTS_COS_GLOBAL: {
		if (v >= 88 && (m.len < 36 || m.len < fix))
			return EMSGSIZE;
		if (v >= 88 && fix != 36)
			return EINVAL;
		if (m.u8(6) != RTS_COS_GET) {
			uint32_t part = m.u32(28), want;
			if (part == 0 || !mul_checked<uint32_t>(m.u16(36), 8, &want) || part != want + 4)
				return EINVAL;
			return entries_fit(m, 36, part);
		}
		return 0;
	}
	default:
		return EINVAL;
	}
}

// A reply of len bytes built in a copy of the request (the bytes a
// builder does not set keep the request's), placed in the reply slot.
template <typename Build>
int
reply_with(const cos_msg &req, mbuf **reply, uint32_t len, const char *what, Build build)
{
	auto *flat = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (flat == nullptr)
		return ENOBUFS;
	req.copy(0, flat, len);
	uint32_t put = build(flat);
	if (put != len)
		kern_log(LOG_ERR, "%s: length mismatch: len=%d, put=%d", what, int(len), int(put));
	mbuf *m = rts_plain_chain_of(flat, len);
	if (m == nullptr)
		return ENOBUFS;
	*reply = m;
	return -1;
}

// Step 2: the interface of byte 28. An add or change needs it to exist.
int
interface_of(const cos_msg &m, uint8_t op, const ifl **out)
{
	*out = nullptr;
	uint32_t idx = m.u32(28);
	if (idx == 0)
		return 0;
	*out = ifl_by_index(idx);
	if (*out == nullptr && (op == RTS_COS_ADD || op == RTS_COS_CHANGE))
		return EINVAL;
	return 0;
}

bool
table_type_ok(int type)
{
	return type >= 1 && type <= 9;
}

// The delete of an object or binding the store has: the engines are told
// first, and only what they let go is removed.
template <typename Detach, typename Remove>
int
delete_present(bool present, Detach detach, Remove remove)
{
	if (!present)
		return ENOENT;
	if (int error = detach())
		return error;
	remove();
	return 0;
}

// ----- type 31

// The one capability question outstanding: its socket (cleared when the
// socket goes), the sequence to answer with, and the token the engines'
// answer carries.
struct {
	rtcb *cb;
	uint32_t seq;
	uint32_t token;
} cos_caps_asker;

void
capabilities_answer(uint32_t token, uint32_t value)
{
	if (token != cos_caps_asker.token || cos_caps_asker.cb == nullptr)
		return;
	rtcb *cb = cos_caps_asker.cb;
	cos_caps_asker.cb = nullptr;
	(void)rts_cosinfom_reply(cb, cos_caps_asker.seq, value);
}

int
cosinfo(const cos_msg &m, uint8_t op, rtcb *cb)
{
	switch (op) {
	case RTS_COS_DELETE:
		rts_cos_clear(cb->rtcb_origin == 12 || cb->rtcb_origin == 14);
		return rts_cos_info_detach(m);
	case RTS_COS_GET:
		if (cos_engines == nullptr || cos_engines->get_capabilities == nullptr)
			return EOPNOTSUPP;
		cos_capabilities_answer = capabilities_answer;
		cos_caps_asker = {cb, m.u32(12), cos_caps_asker.token + 1};
		return cos_engines->get_capabilities(cos_caps_asker.token);
	default:
		return EOPNOTSUPP;
	}
}

// ----- type 32

int
cosfabric(const cos_msg &m, uint8_t op, mbuf **reply)
{
	cos_fabric_table *t = nullptr;
	switch (op) {
	case RTS_COS_ADD:
	case RTS_COS_CHANGE: {
		if (m.u16(28) == 0)
			return EINVAL;
		int error = op == RTS_COS_ADD ? rts_cos_create_fabric_table(m, &t)
		                              : rts_cos_update_fabric_table(m, &t);
		if (error != 0)
			return error;
		return op == RTS_COS_ADD ? rts_cos_fabric_attach(t) : rts_cos_fabric_change(t);
	}
	case RTS_COS_DELETE:
		t = rts_cos_get_fabric_table();
		return delete_present(t != nullptr, [&] { return rts_cos_fabric_detach(t); },
		    [&] { rts_cos_delete_fabric_table(t); });
	case RTS_COS_GET:
		if ((t = rts_cos_get_fabric_table()) == nullptr)
			return ENOENT;
		return reply_with(m, reply, rts_cosfabricmlen(t->count), "rts_cosfabricmproc",
		    [&](uint8_t *b) { return rts_cosfabricmput(op, m.u32(12), t, b); });
	default:
		return EOPNOTSUPP;
	}
}

// ----- types 34, 37, 71

// What a request of a numbered table kind names: the table, the binding
// of the unit of byte 28 (and, for the kinds that have them, its type
// and slot), the entries it carries and whether a get asks for the table.
struct table_request {
	uint16_t number;
	uint32_t at;
	int type;
	int slot;
	uint32_t count;
	bool table_asked;
};

// One kind of numbered table bound to units: how its requests read, the
// store's and the engines' operations, and its answers. A binding of the
// fixed type (when the kind has one) holds a number of its own at byte 44,
// not a table.
template <typename T>
struct table_kind {
	int (*read)(const cos_msg &m, table_request *r);
	bool typed;		// bindings are per type 1 to 9
	int fixed_type;		// -1: none
	int (*create)(const cos_msg &m, T **out);
	int (*update)(const cos_msg &m, T **out);
	T *(*get)(uint16_t number);
	T *(*getnext)(uint16_t number);
	void (*remove)(uint16_t number);
	int (*bind)(bool add, const cos_msg &m, const ifl *l, uint16_t number);
	int (*publish)(bool add, const cos_msg &m, const ifl *l, uint16_t number, T *t);
	int (*map_chk)(const table_request &r);
	void (*unbind)(const table_request &r);
	// Of the binding r names (the table's own with t).
	int (*detach)(const ifl *l, const table_request &r, T *t);
	uint16_t (*get_map)(table_request *r);
	uint16_t (*getnext_map)(table_request *r);	// 0 when none follows
	uint32_t (*len)(const T *t, const table_request &r);
	uint32_t (*put)(uint8_t op, uint32_t seq, const T *t, uint16_t number,
	    const table_request &r, uint8_t *b);
	const char *what;
};

template <typename T>
int
costable(const cos_msg &m, uint8_t op, const ifl *l, mbuf **reply, const table_kind<T> &k)
{
	table_request r;
	if (int error = k.read(m, &r))
		return error;
	uint32_t seq = m.u32(12);
	bool fixed = r.type == k.fixed_type;
	switch (op) {
	case RTS_COS_ADD:
	case RTS_COS_CHANGE: {
		if (k.typed && !table_type_ok(r.type))
			return EINVAL;
		if (fixed && r.count != 1)
			return EINVAL;
		if (r.count == 0 && l == nullptr)
			return EINVAL;
		// The table (when one comes), then the unit's binding to it; a
		// binding refused takes back the table the add made.
		bool add = op == RTS_COS_ADD;
		bool tabled = r.count != 0 && !fixed;
		uint16_t bound = fixed ? m.u16(44) : r.number;
		T *t = nullptr;
		if (tabled) {
			if (int error = add ? k.create(m, &t) : k.update(m, &t))
				return error;
		}
		if (l != nullptr) {
			if (int error = k.bind(add, m, l, bound)) {
				if (tabled && add)
					k.remove(r.number);
				return error;
			}
		}
		return k.publish(add, m, l, bound, t);
	}
	case RTS_COS_DELETE:
		if (r.at != 0) {
			if (l == nullptr)
				return 0;
			if (k.typed && !table_type_ok(r.type))
				return EINVAL;
			if (fixed) {
				if (r.count != 1)
					return EINVAL;
				r.number = m.u16(44);
			}
			return delete_present(k.map_chk(r) == 0, [&] { return k.detach(l, r, nullptr); },
			    [&] { k.unbind(r); });
		}
		{
			// The engines are told before the store lets the table go.
			if (r.number == 0)
				return EINVAL;
			T *t = k.get(r.number);
			if (t == nullptr)
				return EINVAL;
			if (int error = k.detach(nullptr, r, t))
				return error;
			k.remove(r.number);
			return 0;
		}
	case RTS_COS_GET:
	case RTS_COS_GETNEXT: {
		if (r.table_asked) {
			T *t = op == RTS_COS_GET ? k.get(r.number) : k.getnext(r.number);
			if (t == nullptr)
				return ENOENT;
			return reply_with(m, reply, k.len(t, r), k.what,
			    [&](uint8_t *b) { return k.put(op, seq, t, t->number, r, b); });
		}
		uint16_t found;
		if (op == RTS_COS_GET) {
			if (k.typed && r.type > 9)
				return ENOENT;
			found = k.get_map(&r);
		} else {
			found = k.getnext_map(&r);
		}
		if (found == 0 && r.type != k.fixed_type)
			return ENOENT;
		return reply_with(m, reply, k.len(nullptr, r), k.what,
		    [&](uint8_t *b) { return k.put(op, seq, nullptr, found, r, b); });
	}
	default:
		return EOPNOTSUPP;
	}
}

constexpr table_kind<cos_class_table> class_kind = {
    [](const cos_msg &m, table_request *r) -> int {
	    *r = {m.u16(32), m.u32(28), m.u16(34), 0, m.u16(40), m.u16(38) == 1};
	    return 0;
    },
    true, COS_CLASS_FIXED, rts_cos_create_class_table, rts_cos_update_class_table,
    rts_cos_get_class_table, rts_cos_getnext_class_table, rts_cos_delete_class_table,
    [](bool add, const cos_msg &m, const ifl *l, uint16_t n) {
	    return add ? rts_cos_class_map_ifl(l, n, m) : rts_cos_class_change_map(l, n, m);
    },
    [](bool add, const cos_msg &m, const ifl *l, uint16_t n, cos_class_table *t) {
	    return add ? rts_cos_class_attach(m, l, n, t) : rts_cos_class_change(m, l, n, t);
    },
    [](const table_request &r) { return rts_cos_class_map_chk(r.at, r.type); },
    [](const table_request &r) { rts_cos_class_remove_map(r.at, r.type); },
    [](const ifl *l, const table_request &r, cos_class_table *t) {
	    return t != nullptr ? rts_cos_class_detach(nullptr, r.number, t->type, t->count, t)
	                        : rts_cos_class_detach(l, r.number, r.type, r.count, nullptr);
    },
    [](table_request *r) { return rts_cos_class_get_map(r->at, r->type); },
    [](table_request *r) {
	    uint16_t found = rts_cos_class_getnext_map(r->at, &r->at, &r->type);
	    return r->type == 0 ? uint16_t(0) : found;
    },
    [](const cos_class_table *t, const table_request &r) {
	    return rts_cosclassmlen(t, t != nullptr ? t->type : r.type);
    },
    [](uint8_t op, uint32_t seq, const cos_class_table *t, uint16_t n, const table_request &r,
	uint8_t *b) {
	    return rts_cosclassmput(op, seq, t, n, r.at, t != nullptr ? t->type : r.type, b);
    },
    "rts_cosclassmproc"};

constexpr table_kind<cos_rewrt_table> rewrt_kind = {
    [](const cos_msg &m, table_request *r) -> int {
	    *r = {m.u16(32), m.u32(28), m.u16(34), m.u16(36), m.u16(42), m.u16(40) == 1};
	    return r->slot > 2 ? EINVAL : 0;
    },
    true, -1, rts_cos_create_rewrt_table, rts_cos_update_rewrt_table, rts_cos_get_rewrt_table,
    rts_cos_getnext_rewrt_table, rts_cos_delete_rewrt_table,
    [](bool add, const cos_msg &m, const ifl *l, uint16_t) {
	    return add ? rts_cos_rewrt_map_ifl(l, m) : rts_cos_rewrt_change_map(l, m);
    },
    [](bool add, const cos_msg &m, const ifl *l, uint16_t, cos_rewrt_table *t) {
	    return add ? rts_cos_rewrt_attach(m, t, l) : rts_cos_rewrt_change(m, t, l);
    },
    [](const table_request &r) { return rts_cos_rewrt_map_chk(r.at, r.type, r.slot); },
    [](const table_request &r) { rts_cos_rewrt_remove_map(r.at, r.type, r.slot); },
    [](const ifl *l, const table_request &r, cos_rewrt_table *t) {
	    return t != nullptr ? rts_cos_rewrt_detach(nullptr, r.number, t->type, 0, t->count, t)
	                        : rts_cos_rewrt_detach(l, r.number, r.type, r.slot, r.count, nullptr);
    },
    [](table_request *r) { return rts_cos_rewrt_get_map(r->at, r->type, r->slot); },
    [](table_request *r) { return rts_cos_rewrt_getnext_map(r->at, &r->at, &r->type, &r->slot); },
    [](const cos_rewrt_table *t, const table_request &) { return rts_cosrewrtmlen(t); },
    [](uint8_t op, uint32_t seq, const cos_rewrt_table *t, uint16_t n, const table_request &r,
	uint8_t *b) {
	    return rts_cosrewrtmput(op, seq, t, n, r.at, t != nullptr ? t->type : r.type, r.slot, b);
    },
    "rts_cosrewrtmproc"};

constexpr table_kind<cos_fragmap_table> fragmap_kind = {
    [](const cos_msg &m, table_request *r) -> int {
	    if (m.u32(32) > 0xffff)
		    return EINVAL;
	    *r = {uint16_t(m.u32(32)), m.u32(28), 0, 0, m.u32(36), m.u32(40) == 1};
	    return 0;
    },
    false, -1, rts_cos_create_fragmap_table, rts_cos_update_fragmap_table,
    rts_cos_get_fragmap_table, rts_cos_getnext_fragmap_table, rts_cos_delete_fragmap_table,
    [](bool add, const cos_msg &m, const ifl *l, uint16_t n) {
	    return add ? rts_cos_fragmap_ifl(l, n, m) : rts_cos_fragmap_change_ifl(l, n, m);
    },
    [](bool add, const cos_msg &m, const ifl *l, uint16_t n, cos_fragmap_table *t) {
	    return add ? rts_cos_fragmap_attach(m, l, n, t) : rts_cos_fragmap_change(m, l, n, t);
    },
    [](const table_request &r) { return rts_cos_fragmap_chk(r.at); },
    [](const table_request &r) { rts_cos_fragmap_remove(r.at); },
    [](const ifl *l, const table_request &r, cos_fragmap_table *t) {
	    return rts_cos_fragmap_detach(l, r.number, t != nullptr ? t->count : r.count, t);
    },
    [](table_request *r) { return rts_cos_fragmap_get_map_ifl(r->at); },
    [](table_request *r) { return rts_cos_fragmap_getnext_map_ifl(r->at + 1, &r->at); },
    [](const cos_fragmap_table *t, const table_request &) { return rts_cosfragmapmlen(t); },
    [](uint8_t op, uint32_t seq, const cos_fragmap_table *t, uint16_t n, const table_request &r,
	uint8_t *b) { return rts_cosfragmapmput(op, seq, t, n, r.at, b); },
    "rts_cosfragmapmput"};

// ----- type 36

int
cosred(const cos_msg &m, uint8_t op, mbuf **reply, rtcb *cb)
{
	uint16_t number = m.u16(28);
	cos_red_table *t = nullptr;
	switch (op) {
	case RTS_COS_ADD:
	case RTS_COS_CHANGE: {
		if (m.u16(30) == 0)
			return EINVAL;
		int error = op == RTS_COS_ADD ? rts_cos_create_red_table(m, &t)
		                              : rts_cos_update_red_table(m, &t);
		if (error != 0)
			return error;
		return op == RTS_COS_ADD ? rts_cos_red_attach(m, t) : rts_cos_red_change(m, t);
	}
	case RTS_COS_DELETE:
		t = rts_cos_get_red_table(number);
		return delete_present(t != nullptr, [&] { return rts_cos_red_detach(t); },
		    [&] { rts_cos_delete_red_table(number); });
	case RTS_COS_GET:
	case RTS_COS_GETNEXT: {
		// The engines' own profiles (1000 to 3048) are asked for unless
		// the CoS daemon asks: their answer wins, else the kernel's.
		bool engines = cb->rtcb_origin != COS_DAEMON_ORIGIN;
		if (op == RTS_COS_GET) {
			engines = engines && number >= 1000 && number <= 3048;
		} else {
			cos_red_table *next = rts_cos_getnext_red_table(number);
			engines = engines && number <= 3047 && (next == nullptr || next->number > 3048);
		}
		if (engines) {
			int error = rts_cos_red_drop_get_from_remote(number, m.u32(12), op, reply);
			if (error == EWOULDBLOCK)
				return EAGAIN;
			if (error == 0)
				return -1;
		}
		t = op == RTS_COS_GET ? rts_cos_get_red_table(number)
		                      : rts_cos_getnext_red_table(number);
		if (t == nullptr)
			return ENOENT;
		return reply_with(m, reply, rts_cosredmlen(t->count), "rts_cosredmproc",
		    [&](uint8_t *b) { return rts_cosredmput(op, m.u32(12), t, b); });
	}
	default:
		return EOPNOTSUPP;
	}
}

// ----- types 38, 39

// The store's and the engines' operations on one kind of limiter.
struct limiter_ops {
	int (*create)(const ifl *l, const cos_msg &m, cos_policer_table **out);
	int (*update)(const ifl *l, const cos_msg &m, cos_policer_table **out);
	cos_policer_table *(*get)(uint32_t ifl_index);
	cos_policer_table *(*getnext)(uint32_t ifl_index);
	void (*remove)(uint32_t ifl_index);
	int (*attach)(const cos_msg &m, cos_policer_table *p, const ifl *l);
	int (*change)(const cos_msg &m, cos_policer_table *p, const ifl *l);
	int (*detach)(cos_policer_table *p, const ifl *l);
	uint32_t (*put)(uint8_t op, uint32_t seq, const cos_policer_table *p, void *buf);
	const char *what;
	int no_cosinfo;		// a delete's error for an interface without CoS
};

constexpr limiter_ops policers = {rts_cos_create_policer_table, rts_cos_change_policer_table,
	rts_cos_get_policer_table, rts_cos_getnext_policer_table, rts_cos_delete_policer_table,
	rts_cos_policer_attach, rts_cos_policer_change, rts_cos_policer_detach, rts_cospolicermput,
	"rts_cospolicermproc", ENOENT};
constexpr limiter_ops shapers = {rts_cos_create_shaper_table, rts_cos_change_shaper_table,
	rts_cos_get_shaper_table, rts_cos_getnext_shaper_table, rts_cos_delete_shaper_table,
	rts_cos_shaper_attach, rts_cos_shaper_change, rts_cos_shaper_detach, rts_cosshapermput,
	"rts_cosshapermproc", EINVAL};

int
coslimiter(const cos_msg &m, uint8_t op, const ifl *l, mbuf **reply, const limiter_ops &k)
{
	uint32_t idx = m.u32(28);
	cos_policer_table *p = nullptr;
	switch (op) {
	case RTS_COS_ADD:
	case RTS_COS_CHANGE: {
		if (l == nullptr)
			return EINVAL;
		bool add = op == RTS_COS_ADD;
		if (int error = add ? k.create(l, m, &p) : k.update(l, m, &p))
			return error;
		return add ? k.attach(m, p, l) : k.change(m, p, l);
	}
	case RTS_COS_DELETE: {
		if (idx == 0)
			return EINVAL;
		if (rts_cos_get_cosinfo(idx) == nullptr)
			return k.no_cosinfo;
		p = k.get(idx);
		return delete_present(p != nullptr, [&] { return k.detach(p, l); },
		    [&] { k.remove(idx); });
	}
	case RTS_COS_GET:
	case RTS_COS_GETNEXT:
		p = op == RTS_COS_GET ? k.get(idx) : k.getnext(idx);
		if (p == nullptr)
			return ENOENT;
		return reply_with(m, reply, 40, k.what,
		    [&](uint8_t *b) { return k.put(op, m.u32(12), p, b); });
	default:
		return EOPNOTSUPP;
	}
}

// ----- type 35

// The kernel's policy as the reply.
int
cos_policy_format_rtn_msg(const cos_msg &m, cos_policy_table *p, uint8_t op, mbuf **reply)
{
	uint32_t len = rts_cospolicymlen(p->num_queues, p->num_adap_shapers);
	return reply_with(m, reply, len, "rts_cospolicy",
	    [&](uint8_t *b) { return rts_cospolicymput(op, m.u32(12), p, b); });
}

// A request the kernel corrects: the copy it is corrected in lives as
// long as the handler.
struct corrected_request {
	uint8_t *copy = nullptr;

	corrected_request() = default;
	corrected_request(const corrected_request &) = delete;
	corrected_request &operator=(const corrected_request &) = delete;
	~corrected_request()
	{
		if (copy != nullptr)
			free(copy, M_TEMP);
	}

	// m becomes a copy of in, to be corrected through copy.
	int take(const cos_msg &in, cos_msg &m)
	{
		copy = static_cast<uint8_t *>(malloc(in.len, M_TEMP, M_NOWAIT));
		if (copy == nullptr)
			return ENOBUFS;
		in.copy(0, copy, in.len);
		m = {copy, in.len};
		return 0;
	}
};

int
cos_fabric_policy_request(const cos_msg &in, uint8_t op, mbuf **reply)
{
	// The fabric policy has no device or interface: a copy with both -1.
	corrected_request fix;
	cos_msg m = in;
	if (in.i32(36) != -1 || in.i32(40) != -1) {
		kern_log(LOG_WARNING, "%s: correcting caller supplied indices, ifd %u ifl %u\n",
		    "cos_fabric_policy_request", in.u32(36), in.u32(40));
		if (int error = fix.take(in, m))
			return error;
		__builtin_memset(fix.copy + 36, 0xff, 8);
	}
	cos_policy_table *p = rts_cos_get_fabric_policy();
	switch (op) {
	case RTS_COS_ADD: {
		if (m.u32(144) == 0)
			return EINVAL;
		int error = rts_cos_create_fabric_policy(m);
		return error != 0 ? error : rts_cos_policy_attach(m, rts_cos_get_fabric_policy());
	}
	case RTS_COS_CHANGE:
		return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica ? 0 : EOPNOTSUPP;
	case RTS_COS_DELETE:
		return delete_present(p != nullptr, [&] { return rts_cos_policy_detach(p); },
		    [] { (void)rts_cos_delete_fabric_policy(); });
	case RTS_COS_GET:
		return p == nullptr ? ENOENT : cos_policy_format_rtn_msg(m, p, op, reply);
	default:
		return EOPNOTSUPP;
	}
}

int
cos_policy_request(const cos_msg &in, uint8_t op, mbuf **reply, rtcb *cb)
{
	int32_t ifd_index = in.i32(36), ifl_index = in.i32(40), vc = in.i32(44);
	uint32_t type = in.u32(48);
	uint32_t limit;
	corrected_request fix;
	cos_msg m = in;
	if (ifd_index != -1 && ifl_index == -1) {
		const ifd *d = ifd_by_index(uint16_t(ifd_index));
		if (d == nullptr)
			return EINVAL;
		limit = d->ifd_nqueues;
	} else {
		const ifl *l = ifl_index != -1 ? ifl_by_index(uint32_t(ifl_index)) : nullptr;
		if (l == nullptr || l->ifl_ifd == nullptr)
			return EINVAL;
		limit = l->ifl_ifd->ifd_nqueues;
		// The request names the interface's own device.
		if (ifd_index != int32_t(l->ifl_ifd->ifd_index)) {
			if (int error = fix.take(in, m))
				return error;
			ifd_index = l->ifl_ifd->ifd_index;
			__builtin_memcpy(fix.copy + 36, &ifd_index, 4);
		}
	}
	uint32_t q = m.u32(144);
	cos_policy_table *p = nullptr;
	switch (op) {
	case RTS_COS_ADD:
	case RTS_COS_CHANGE: {
		// Slot 0 of the circuits is never walked: refused here.
		if (q == 0 || q > limit || (vc != -1 && (vc < 1 || vc > 63)))
			return EINVAL;
		int error = op == RTS_COS_ADD ? rts_cos_create_policy_table(m, &p)
		                              : rts_cos_change_policy_table(m, &p);
		if (error != 0)
			return error;
		return op == RTS_COS_ADD ? rts_cos_policy_attach(m, p) : rts_cos_policy_change(m, p);
	}
	case RTS_COS_DELETE: {
		p = rts_cos_get_policy_table(ifd_index, ifl_index, vc, type);
		if (p == nullptr)
			return ENOENT;
		int error = rts_cos_policy_detach(p);
		return error != 0 ? error : rts_cos_delete_policy_table(ifd_index, ifl_index, vc, type);
	}
	case RTS_COS_GET:
	case RTS_COS_GETNEXT:
		p = op == RTS_COS_GET ? rts_cos_get_policy_table(ifd_index, ifl_index, vc, type)
		                      : rts_cos_getnext_policy_table(ifd_index, ifl_index, vc, type);
		if (p == nullptr)
			return ENOENT;
		// A chassis policy as the engines installed it, unless the CoS
		// daemon asks.
		if (cb->rtcb_origin != COS_DAEMON_ORIGIN && type == COS_POLICY_CHASSIS) {
			int32_t dev = p->ifd_index;
			const rts_pfestat_ctx *ctx = rts_current_pfestat();
			kern_log(LOG_DEBUG, "%s: relay_id %d, ifd %d sp_type %d, %s, cos_flags %d\n",
			    "cos_policy_request", ctx != nullptr ? int(ctx->count) : 0, int(dev),
			    int(type), "other", int(p->cos_flags));
			int error = rts_cos_policy_get_from_remote(dev, m.u32(12), op, reply);
			if (error == EWOULDBLOCK)
				return EAGAIN;
			if (error == 0) {
				kern_log(LOG_DEBUG, "%s: scheduler from PFE for ifd %d\n",
				    "cos_policy_request", int(dev));
				return -1;
			}
			kern_log(LOG_DEBUG, "%s: use kernel database for ifd %d\n", "cos_policy_request",
			    int(dev));
			// The wait let other requests run: the policy is looked up
			// again.
			p = op == RTS_COS_GET ? rts_cos_get_policy_table(ifd_index, ifl_index, vc, type)
			                      : rts_cos_getnext_policy_table(ifd_index, ifl_index, vc, type);
			if (p == nullptr)
				return ENOENT;
		}
		return cos_policy_format_rtn_msg(m, p, op, reply);
	default:
		return EOPNOTSUPP;
	}
}

int
cospolicy(const cos_msg &m, uint8_t op, mbuf **reply, rtcb *cb)
{
	switch (m.u32(48)) {
	case COS_POLICY_FABRIC:
		return cos_fabric_policy_request(m, op, reply);
	case COS_POLICY_FINAL:
	case COS_POLICY_CHASSIS:
	case COS_POLICY_INPUT:
		return cos_policy_request(m, op, reply, cb);
	default:
		return EINVAL;
	}
}

// ----- type 55

int
cosglobal(const cos_msg &m, uint8_t op, mbuf **reply)
{
	cos_global_container *g = cos_global_cont;
	switch (op) {
	case RTS_COS_ADD:
		if (g != nullptr && g->fcq != nullptr)
			return EEXIST;
		if (int error = rts_cos_create_global(m))
			return error;
		if (rts_cos_global_listeners != 0) {
			if (int error = rts_cos_global_report(RTS_COS_ADD, cos_global_cont)) {
				(void)rts_cos_delete_global();
				return error;
			}
		}
		rts_cos_global_ifstate_attach(cos_global_cont);
		return 0;
	case RTS_COS_CHANGE:
		if (int error = rts_cos_change_global(m))
			return error;
		if (int error = rts_cos_global_report(RTS_COS_CHANGE, cos_global_cont))
			return error;
		rts_cos_global_ifstate_change(cos_global_cont);
		return 0;
	case RTS_COS_DELETE:
		if (g == nullptr || g->fcq == nullptr)
			return ENOENT;
		if (int error = rts_cos_global_report(RTS_COS_DELETE, nullptr))
			return error;
		rts_cos_global_ifstate_detach(g);
		return rts_cos_delete_global();
	case RTS_COS_GET:
		if (g == nullptr || g->fcq == nullptr)
			return ENOENT;
		return reply_with(m, reply, rts_cosglobalmlen(g->fcq->count), "rts_cosglobalmproc",
		    [&](uint8_t *b) { return rts_cosglobalmput(op, m.u32(12), g, b); });
	default:
		return EOPNOTSUPP;
	}
}

int
dispatch(void *message, mbuf **reply, rtcb *cb)
{
	cos_msg m = view_of(message);
	uint8_t type = m.u8(5), op = m.u8(6);
	if (int error = validate(type, m))
		return error;
	rts_request_scope scope(cb, type, op, false);
	// Policies and drop profiles may ask the engines: the request's flags
	// and relay id are the statistics context of their questions (its
	// count word carries the relay id here).
	// Only their gets ask (and sleep): a change from another thread of
	// the socket meanwhile is served.
	rts_pfestat_ctx ctx = {};
	bool asks = (type == RTS_COS_POLICY || type == RTS_COS_RED) &&
	    (op == RTS_COS_GET || op == RTS_COS_GETNEXT);
	if (asks) {
		if (cb != nullptr && cb->rtcb_stats != nullptr)
			return EBUSY;
		const uint32_t at = type == RTS_COS_POLICY ? 160 : 34;
		ctx = {m.u16(at + 2), m.u16(at), type};
	}
	rts_pfestat_scope stat(asks ? cb : nullptr, &ctx);
	// The objects of an interface: that of byte 28, first.
	const ifl *l = nullptr;
	if (type == RTS_COS_CLASS || type == RTS_COS_REWRT || type == RTS_COS_FRAGMAP ||
	    type == RTS_COS_POLICER || type == RTS_COS_SHAPER)
		if (int error = interface_of(m, op, &l))
			return error;
	switch (type) {
	case RTS_COS_INFO: return cosinfo(m, op, cb);
	case RTS_COS_FABRIC: return cosfabric(m, op, reply);
	case RTS_COS_CLASS: return costable(m, op, l, reply, class_kind);
	case RTS_COS_POLICY: return cospolicy(m, op, reply, cb);
	case RTS_COS_RED: return cosred(m, op, reply, cb);
	case RTS_COS_REWRT: return costable(m, op, l, reply, rewrt_kind);
	case RTS_COS_POLICER: return coslimiter(m, op, l, reply, policers);
	case RTS_COS_SHAPER: return coslimiter(m, op, l, reply, shapers);
	case RTS_COS_GLOBAL: return cosglobal(m, op, reply);
	case RTS_COS_FRAGMAP: return costable(m, op, l, reply, fragmap_kind);
	default: return EINVAL;
	}
}

} // namespace

int
rts_cosinfom_reply(rtcb *cb, uint32_t seq, uint32_t value)
{
	mbuf *m = rts_getbuf(int(rts_cosinfomlen()), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	__builtin_memset(mtod<uint8_t *>(m), 0, rts_cosinfomlen());
	(void)rts_cosinfomput(RTS_COS_GET, seq, value, mtod<uint8_t *>(m));
	if (rts_input_checkspace(cb, int(rts_cosinfomlen())) != 0) {
		m_freem(m);
		return ENOBUFS;
	}
	rts_sockappend(cb, m);
	return 0;
}

void
rts_cos_socket_gone(rtcb *cb)
{
	if (cos_caps_asker.cb == cb)
		cos_caps_asker.cb = nullptr;
}

int rts_cosinfomproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosfabricmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosclassmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cospolicymproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosredmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosrewrtmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cospolicermproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosshapermproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosglobalmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }
int rts_cosfragmapmproc(void *msg, mbuf **reply, rtcb *cb) { return dispatch(msg, reply, cb); }

} // namespace kernel

// SA, SA-statistics and PKCS messages of the routing socket.

#include "netrtsock/rtsock_ipsec_msg.h"

#include "net/if_var.h"
#include "net/if_gen.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netipsec/xform.h"
#include "netkey/ipsec_pkcs.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netkey/key_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

rts_reporter_slot rts_sadbreporters[RTS_MAX_REPORTERS];
uint32_t rts_sadblisteners;
rts_reporter_slot rts_pkcsreplyreporters[RTS_MAX_REPORTERS];
uint32_t rts_pkcsreplylisteners;

namespace {

constexpr uint8_t OP_ADD_AND_GET = 8, OP_CHANGE_AND_GET = 9;
constexpr uint32_t PKCS_IV_COUNT_REFUSED = 0xfffffffc;

uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

uint8_t
name_bytes(const char *s, uint32_t max)
{
	const uint32_t n = strnlen(s, max - 1);
	return n == 0 ? 0 : uint8_t(n + 1);
}

// The count of an IV block, 0 for none.
uint32_t
iv_count(const ipsec_sadb_entry *sa)
{
	uint32_t count = 0;
	if (sa->sadbe_iv.len >= 4)
		memcpy(&count, sa->sadbe_iv.data, 4);
	return count;
}

// The request's fixed part, with the bytes an older, shorter fixed part
// lacks read as zero.
rts_sadb_msg
fixed_of(const uint8_t *msg, uint32_t fixlen)
{
	rts_sadb_msg f = {};
	memcpy(&f, msg, fixlen < sizeof f ? fixlen : sizeof f);
	return f;
}

struct sa_items {
	const uint8_t *at[10];
	uint16_t len[10];
};
enum { IT_NAME, IT_AUTH, IT_IV, IT_ENC, IT_SRC, IT_DST, IT_DEV, IT_BDEV, IT_FURTHER, IT_REP };

// A key block holds its stated bits; the database checks the rest.
bool
key_block_ok(const uint8_t *p, uint16_t len)
{
	key_blob k;
	return len == 0 || key_blob_read(p, len, &k);
}

bool
iv_block_ok(const uint8_t *p, uint16_t len)
{
	if (len == 0)
		return true;
	if (len < 4)
		return false;
	uint32_t count;
	memcpy(&count, p, 4);
	return count != PKCS_IV_COUNT_REFUSED && uint64_t(len) >= uint64_t(count) + 4;
}

bool
addr_ok(const uint8_t *p, uint8_t len)
{
	return len == 0 || (p[0] != 0 && p[0] <= len);
}

// The name's length without its NUL, within the item.
uint8_t
item_strlen(const uint8_t *p, uint16_t len)
{
	return p == nullptr ? 0 : uint8_t(strnlen(reinterpret_cast<const char *>(p), len));
}

// The SA a get answers, in the request's chain position.
int
reply_sa(int op, uint32_t seq, const ipsec_sadb_entry *sa, bool keys, mbuf **reply)
{
	const uint32_t len = rts_sadbmlen(sa, false, keys);
	uint8_t *buf;
	mbuf *m = rts_plain_flat_msg(len, &buf);
	if (m == nullptr)
		return ENOBUFS;
	if (rts_sadbmput(op, seq, sa, buf, false, keys) != len)
		panic("rts_sadbmproc length mismatch");
	rtsm_list_append(reply, m);
	return -1;
}

// The replication information of the backup's form: the next-hop
// indexes the IPsec layer gave an SA bound to one of its families (into
// rep, IPSEC_REP_LEN bytes); an SA the layer holds nothing of passes on
// what it came with (the master's, on an engine that relays it). With a
// null rep, the length only; else *out points at the bytes.
constexpr uint32_t IPSEC_REP_LEN = 4 + IPSEC_REP_ITEMS * sizeof(if_obj_entry);

uint32_t
rep_bytes(const ipsec_sadb_entry *sa, uint8_t *rep, const uint8_t **out, uint8_t *type)
{
	if (sadbe_iff(sa) == nullptr && sa->repinfo.len != 0) {
		if (rep != nullptr) {
			*out = sa->repinfo.data;
			*type = uint8_t(sa->rep_word);
		}
		return sa->repinfo.len;
	}
	if (rep == nullptr)
		return ipsec_sadb_rep_info(sa, nullptr, nullptr);
	if_info info = {rep, 0, IFINFO_EMPTY};
	*out = rep;
	return ipsec_sadb_rep_info(sa, &info, type);
}

} // namespace

// ----- SA messages

uint32_t
rts_sadbmlen(const ipsec_sadb_entry *sa, bool replication, bool keys)
{
	uint32_t len = RTS_SADB_FIXLEN + pad4(name_bytes(sa->sadbe_name, SADB_NAME_MAX));
	if (keys)
		len += pad4(sa->sadbe_key_auth.len) + pad4(sa->sadbe_key_enc.len);
	len += pad4(sa->sadbe_iv.len) + pad4(sa->src_len) + pad4(sa->dst_len);
	len += pad4(name_bytes(sa->sadbe_ifd_name, SADB_DEVNAME_MAX));
	len += pad4(name_bytes(sa->sadbe_backup_ifd_name, SADB_DEVNAME_MAX));
	if (replication)
		len += pad4(rep_bytes(sa, nullptr, nullptr, nullptr));
	return len;
}

uint32_t
rts_sadbmput(int op, uint32_t seq, const ipsec_sadb_entry *sa, uint8_t *buf, bool replication,
    bool keys)
{
	const uint32_t len = rts_sadbmlen(sa, replication, keys);
	rts_sadb_msg f = {};
	rts_plain_hdr(&f.hdr, RTS_IPSEC_VERSION, RTS_SADB_TYPE, op, seq,
	    sa->sadbe_type == SADB_SATYPE_PRV, len, RTS_SADB_FIXLEN);
	f.sa_index = sa->sadbe_index;
	f.subunit = sa->sadbe_subunit;
	f.ifl_index = sa->sadbe_ifl_index;
	f.word40 = sa->sadbe_info_word;
	f.af = sa->sadbe_af;
	f.ttl = sa->sadbe_ttl;
	f.byte46 = sa->sadbe_seq_wanted;
	f.satype = sa->sadbe_type;
	f.mode = sa->sadbe_mode;
	f.direction = sa->sadbe_dir;
	// Kept in network order; the backup is given them in host order.
	f.spi = replication ? be32(sa->sadbe_spi) : sa->sadbe_spi;
	f.aux_spi = replication ? be32(sa->sadbe_aux_spi) : sa->sadbe_aux_spi;
	f.replay = sa->sadbe_replay.wsize;
	f.proto = sa->sadbe_proto;
	f.name_len = name_bytes(sa->sadbe_name, SADB_NAME_MAX);
	f.auth_len = keys ? sa->sadbe_key_auth.len : 0;
	f.iv_len = uint16_t(iv_count(sa));
	f.enc_len = keys ? sa->sadbe_key_enc.len : 0;
	f.src_len = sa->src_len;
	f.dst_len = sa->dst_len;
	f.dev_len = name_bytes(sa->sadbe_ifd_name, SADB_DEVNAME_MAX);
	f.bdev_len = name_bytes(sa->sadbe_backup_ifd_name, SADB_DEVNAME_MAX);
	// The backup's form carries the next-hop indexes this engine gave
	// the SA, so that the backup's next hops take the same ones.
	uint8_t rep[IPSEC_REP_LEN] = {};
	const uint8_t *rep_at = rep;
	if (replication) {
		uint8_t rep_type = 0;
		f.rep_len = uint16_t(rep_bytes(sa, rep, &rep_at, &rep_type));
		f.rep_word = rep_type;
	}
	rts_plain_writer w(buf);
	w.put(&f, sizeof f);
	w.block(sa->sadbe_name, f.name_len);
	if (keys)
		w.block(sa->sadbe_key_auth.data, sa->sadbe_key_auth.len);
	w.block(sa->sadbe_iv.data, sa->sadbe_iv.len);
	if (keys)
		w.block(sa->sadbe_key_enc.data, sa->sadbe_key_enc.len);
	w.block(sa->sadbe_src, sa->src_len);
	w.block(sa->sadbe_dst, sa->dst_len);
	w.block(sa->sadbe_ifd_name, f.dev_len);
	w.block(sa->sadbe_backup_ifd_name, f.bdev_len);
	if (replication)
		w.block(rep_at, f.rep_len);
	return w.written();
}

uint32_t
rts_sadbdelmlen(const sadb_del_ident *id)
{
	return RTS_SADB_FIXLEN + pad4(name_bytes(id->name, SADB_NAME_MAX));
}

uint32_t
rts_sadbdelmput(const sadb_del_ident *id, uint8_t *buf)
{
	const uint32_t len = rts_sadbdelmlen(id);
	rts_sadb_msg f = {};
	rts_plain_hdr(&f.hdr, RTS_IPSEC_VERSION, RTS_SADB_TYPE, SADB_OP_DELETE, 0, false, len,
	    RTS_SADB_FIXLEN);
	f.sa_index = id->sa_index;
	f.direction = id->direction;
	f.spi = id->spi;
	f.name_len = name_bytes(id->name, SADB_NAME_MAX);
	rts_plain_writer w(buf);
	w.put(&f, sizeof f);
	w.block(id->name, f.name_len);
	return w.written();
}

int
rts_sadbmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	const auto *h = reinterpret_cast<const rts_msghdr *>(msg);
	const uint32_t total = h->rtm_msglen, fixlen = h->rtm_fixlen;
	const bool current = h->rtm_version >= RTS_IPSEC_VERSION;
	if ((current && total < RTS_SADB_FIXLEN) || total < fixlen || total > uint32_t(m->len))
		return EMSGSIZE;
	if ((current && fixlen < RTS_SADB_FIXLEN) || fixlen < RTS_PLAIN_MIN)
		return EINVAL;
	if (h->rtm_op == OP_ADD_AND_GET || h->rtm_op == OP_CHANGE_AND_GET)
		return EOPNOTSUPP;
	const rts_sadb_msg f = fixed_of(msg, fixlen);
	// The ten items in their order; their sum cannot wrap in 32 bits.
	sa_items it = {};
	const uint16_t lens[10] = {f.name_len, f.auth_len, f.iv_len, f.enc_len, f.src_len,
	    f.dst_len, f.dev_len, f.bdev_len, f.further_len, f.rep_len};
	uint32_t at = fixlen;
	for (int i = 0; i < 10; i++) {
		it.len[i] = lens[i];
		it.at[i] = lens[i] != 0 ? msg + at : nullptr;
		at += pad4(lens[i]);
	}
	if (at > total) {
		kern_log(LOG_ERR, "%s(%d): SADB Msg len is not equal to the lengths of the fields "
		    "combined\n", "rts_sadbmproc", 660);
		return EMSGSIZE;
	}
	if (!key_block_ok(it.at[IT_AUTH], it.len[IT_AUTH]) ||
	    !iv_block_ok(it.at[IT_IV], it.len[IT_IV]) ||
	    !key_block_ok(it.at[IT_ENC], it.len[IT_ENC]) ||
	    !addr_ok(it.at[IT_SRC], uint8_t(it.len[IT_SRC])) ||
	    !addr_ok(it.at[IT_DST], uint8_t(it.len[IT_DST])))
		return EMSGSIZE;
	ipsec_sadb_req rq = {};
	rq.sa_index = f.sa_index;
	rq.ifl_index = f.ifl_index;
	rq.word40 = f.word40;
	rq.subunit = f.subunit;
	rq.af = f.af;
	rq.ttl = f.ttl;
	rq.seq_wanted = f.byte46;
	rq.satype = f.satype;
	rq.mode = f.mode;
	rq.direction = f.direction;
	rq.proto = f.proto;
	rq.spi = f.spi;
	rq.aux_spi = f.aux_spi;
	rq.replay = f.replay;
	rq.auth_key = it.at[IT_AUTH];
	rq.auth_len = it.len[IT_AUTH];
	rq.iv = it.at[IT_IV];
	rq.iv_len = it.len[IT_IV];
	rq.enc_key = it.at[IT_ENC];
	rq.enc_len = it.len[IT_ENC];
	rq.src = it.at[IT_SRC];
	rq.src_len = uint8_t(it.len[IT_SRC]);
	rq.dst = it.at[IT_DST];
	rq.dst_len = uint8_t(it.len[IT_DST]);
	rq.devname = reinterpret_cast<const char *>(it.at[IT_DEV]);
	rq.devname_len = item_strlen(it.at[IT_DEV], it.len[IT_DEV]);
	rq.backup_devname = reinterpret_cast<const char *>(it.at[IT_BDEV]);
	rq.backup_devname_len = item_strlen(it.at[IT_BDEV], it.len[IT_BDEV]);
	rq.repinfo = it.at[IT_REP];
	rq.repinfo_len = it.len[IT_REP];
	rq.rep_byte = uint8_t(f.rep_word);
	const char *name = reinterpret_cast<const char *>(it.at[IT_NAME]);
	const uint32_t name_len = item_strlen(it.at[IT_NAME], it.len[IT_NAME]);

	rts_request_scope scope(cb, RTS_SADB_TYPE, h->rtm_op, false);
	ipsec_sadb_entry *sa = nullptr;
	int error = ipsec_sadb_request(h->rtm_op, f.sa_index, name_len, name, &rq, &sa);
	if (error != 0 || sa == nullptr ||
	    (h->rtm_op != SADB_OP_GET && h->rtm_op != SADB_OP_GET_NEXT))
		return error;
	return reply_sa(h->rtm_op, h->rtm_seq, sa, cb != nullptr && rtcb_privileged(cb), reply);
}

// ----- SA statistics

int
rts_sadbsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	const auto *h = reinterpret_cast<const rts_msghdr *>(msg);
	const uint32_t total = h->rtm_msglen, fixlen = h->rtm_fixlen;
	const bool current = h->rtm_version >= RTS_IPSEC_VERSION;
	if (total < 28 || total > uint32_t(m->len))
		return EMSGSIZE;
	uint16_t count, list_len;
	memcpy(&count, msg + 24, 2);
	memcpy(&list_len, msg + 26, 2);
	if (count == 0)
		return EMSGSIZE;
	// Requests naming more units than one reply may carry are refused.
	if (count > RTS_SADBS_MAX_IFLS)
		return EINVAL;
	if ((current && total < RTS_SADBS_FIXLEN) || total < fixlen)
		return EMSGSIZE;
	if ((current && fixlen < RTS_SADBS_FIXLEN) || fixlen < RTS_PLAIN_MIN)
		return EINVAL;
	if (h->rtm_op != SADB_OP_GET)
		return EOPNOTSUPP;
	if (uint32_t(fixlen) + pad4(list_len) > total || list_len < 4u * count) {
		kern_log(LOG_ERR, "%s(%d): SADB Stats Msg len is not equal to the lengths of the "
		    "fields combined\n", "rts_sadbsmproc", 860);
		return EMSGSIZE;
	}
	rts_request_scope scope(cb, RTS_SADBS_TYPE, h->rtm_op, false);
	const uint32_t data_len = 8u * count;
	const uint32_t len = RTS_SADBS_FIXLEN + pad4(list_len) + data_len;
	const uint8_t *list = msg + fixlen;
	return rts_plain_reply(len, reply, [&](rts_plain_writer &w) {
		rts_msghdr rh = {};
		rts_plain_hdr(&rh, RTS_IPSEC_VERSION, RTS_SADBS_TYPE, h->rtm_op, h->rtm_seq, false,
		    len, RTS_SADBS_FIXLEN);
		w.put(&rh, sizeof rh);
		w.put(&count, 2);
		w.put(&list_len, 2);
		const uint16_t dl = uint16_t(data_len);
		w.put(&dl, 2);
		w.zero(2);
		w.block(list, list_len);
		for (uint32_t i = 0; i < count; i++) {
			uint32_t index;
			memcpy(&index, list + 4 * i, 4);
			uint64_t v = 0;
			if (ifl *l = ifl_by_index(index)) {
				if (l->ifl_counters != nullptr)
					v += *static_cast<const uint64_t *>(l->ifl_counters);
				if (l->ifl_counters2 != nullptr)
					v += *static_cast<const uint64_t *>(l->ifl_counters2);
			}
			w.put(&v, 8);
		}
		return w.written();
	}, "rts_sadbsmproc length mismatch");
}

// ----- PKCS

int
rts_pkcsreqmproc(void *message, mbuf **reply, rtcb *cb)
{
	(void)reply;
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	const auto *h = reinterpret_cast<const rts_msghdr *>(msg);
	const uint32_t total = h->rtm_msglen, fixlen = h->rtm_fixlen;
	const bool current = h->rtm_version >= RTS_IPSEC_VERSION;
	auto refuse = [&](int line, int error) {
		kern_log(LOG_ERR, "%s(%d): %d, %d, %d\n", "rts_pkcsreqmproc", line,
		    int(h->rtm_version), int(total), int(fixlen));
		return error;
	};
	if ((current && total < PKCS_FIXLEN) || total < fixlen || total > uint32_t(m->len))
		return refuse(1040, EMSGSIZE);
	if ((current && fixlen < PKCS_FIXLEN) || fixlen < RTS_PLAIN_MIN)
		return refuse(1048, EINVAL);
	if (h->rtm_op == OP_ADD_AND_GET || h->rtm_op == OP_CHANGE_AND_GET)
		return EOPNOTSUPP;
	// Requests carry private keys and use the card: privileged sockets
	// only.
	if (cb == nullptr || !rtcb_privileged(cb))
		return EPERM;
	// The item lengths lie in the fixed part: an older, shorter one has
	// none to read.
	pkcs_items items;
	if (fixlen < PKCS_FIXLEN || !pkcs_items_of(msg, total, fixlen, &items))
		return refuse(1070, EMSGSIZE);
	rts_request_scope scope(cb, RTS_PKCSREQ_TYPE, h->rtm_op, false);
	return ipsec_pkcs_request(msg, total, fixlen, cb);
}

uint32_t
rts_pkcsreplymlen(uint32_t crypto_op, const uint8_t *answer, uint32_t len, rts_pkcs_reply *r)
{
	memset(r, 0, sizeof(*r));
	if (len < 12)
		return 0;
	memcpy(&r->reqid, answer + 4, 4);
	memcpy(&r->status, answer + 8, 4);
	r->op = crypto_op;
	uint32_t used = 0;
	// One value of n bytes at off, turned to most significant first.
	auto take = [&](int which, uint32_t off, uint32_t n) {
		if (n > sizeof r->bytes - used || off > len || n > len - off)
			return false;
		uint8_t *out = r->bytes + used;
		for (uint32_t i = 0; i < n; i++)
			out[i] = answer[off + n - 1 - i];
		r->item[which] = out;
		r->len[which] = uint16_t(n);
		used += n;
		return true;
	};
	auto u16_at = [&](uint32_t off) {
		uint16_t v;
		memcpy(&v, answer + off, 2);
		return v;
	};
	if (r->status != 0) {
		const int st = int(r->status);
		switch (crypto_op) {
		case PKCS_RSA_SIGN:
			kern_log(LOG_ERR, "RSA Sign operation failed in hardware with error %d\n", st);
			break;
		case PKCS_RSA_VERIFY:
		case PKCS_DSA_VERIFY:
			kern_log(LOG_ERR, "%s Verify operation failed in hardware with error %d\n",
			    crypto_op == PKCS_RSA_VERIFY ? "RSA" : "DSA", st);
			break;
		case PKCS_DSA_SIGN:
			kern_log(LOG_ERR, "DSA Sign operation failed in hardware with error %d\n", st);
			break;
		case PKCS_DH_GENERATE:
			kern_log(LOG_ERR, "DH Generation operation failed in hardware with error %d\n",
			    st);
			break;
		case PKCS_DH_COMPUTE:
			kern_log(LOG_ERR, "DH Computation operation failed in hardware with error "
			    "%d\n", st);
			break;
		}
		return PKCS_FIXLEN;
	}
	bool ok = true;
	switch (crypto_op) {
	case PKCS_RSA_SIGN: {
		if (len < 16)
			return 0;
		uint32_t bits;
		memcpy(&bits, answer + 12, 4);
		ok = take(PKCS_OUTPUT, 16, bits / 8);
		break;
	}
	case PKCS_RSA_VERIFY:
	case PKCS_DSA_VERIFY:
		if (len < 16)
			return 0;
		memcpy(&r->verify, answer + 12, 4);
		break;
	case PKCS_DSA_SIGN:
		// Two 20-byte halves, each turned on its own.
		ok = take(PKCS_OUTPUT, 12, 20) && take(PKCS_OTHER, 32, 20);
		if (ok) {
			r->len[PKCS_OUTPUT] = 40;
			r->item[PKCS_OTHER] = nullptr;
			r->len[PKCS_OTHER] = 0;
		}
		break;
	case PKCS_DH_GENERATE:
		if (len < 16)
			return 0;
		ok = u16_at(12) / 8u <= 128 && take(PKCS_X, 16, u16_at(12) / 8u) &&
		    take(PKCS_Y, 144, u16_at(14) / 8u);
		break;
	case PKCS_DH_COMPUTE:
		if (len < 16)
			return 0;
		ok = take(PKCS_OUTPUT, 16, u16_at(12) / 8u);
		break;
	default:
		kern_log(LOG_ERR, "%s(%d): Unsupported crypto operation %d\n", "rts_pkcsreplymlen",
		    372, int(crypto_op));
		break;
	}
	if (!ok)
		return 0;
	uint32_t mlen = PKCS_FIXLEN;
	for (int i = 0; i < PKCS_NITEMS; i++)
		mlen += pad4(r->len[i]);
	return mlen;
}

uint32_t
rts_pkcsreplymput(int op, const rts_pkcs_reply *r, uint8_t *buf)
{
	uint32_t len = PKCS_FIXLEN;
	for (int i = 0; i < PKCS_NITEMS; i++)
		len += pad4(r->len[i]);
	rts_msghdr h = {};
	rts_plain_hdr(&h, RTS_IPSEC_VERSION, RTS_PKCSREPLY_TYPE, op, 0, false, len, PKCS_FIXLEN);
	rts_plain_writer w(buf);
	w.put(&h, sizeof h);
	w.put(&r->reqid, 4);
	w.put(&r->op, 4);
	w.put(&r->status, 4);
	w.put(&r->verify, 4);
	w.put(r->len, sizeof r->len);
	for (int i = 0; i < PKCS_NITEMS; i++)
		w.block(r->item[i], r->len[i]);
	kern_log(LOG_INFO, "Dumping PKCS reply\n");
	pkcs_dump_cmd_brief(buf, w.written());
	return w.written();
}

// ----- registries and reporters

int
rts_sadbregister(int flag, void *fn, void *arg)
{
	return rts_register(rts_sadbreporters, &rts_sadblisteners, flag, fn, arg);
}

int
rts_sadbreport(ipsec_sadb_entry *sa, int zero, int op)
{
	for (uint32_t i = 0; i < rts_sadblisteners; i++) {
		auto fn = reinterpret_cast<rts_sadb_reporter_t>(rts_sadbreporters[i].fn);
		if (fn == nullptr)
			continue;
		if (int r = fn(rts_sadbreporters[i].arg, sa, zero, op); r != 0)
			return r;
	}
	return 0;
}

// Each listener gets its own message: with key blocks for a privileged
// socket, without for any other.
int
rts_sadbreporter(void *arg, ipsec_sadb_entry *sa, int, int op)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || sa == nullptr || !rts_list_takes(list, RTS_SADB_TYPE))
		return 0;
	rts_sadb_msg probe = {};
	rts_plain_hdr(&probe.hdr, RTS_IPSEC_VERSION, RTS_SADB_TYPE, op, 0,
	    sa->sadbe_type == SADB_SATYPE_PRV, RTS_SADB_FIXLEN, RTS_SADB_FIXLEN);
	const bool priv = sa->sadbe_type == SADB_SATYPE_PRV;
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e)) {
		rtcb *cb = e->rl_rtcb;
		if (!rts_listener_accepts(e, 0, RTS_SADB_TYPE, LR_ID_UNSPEC,
		    reinterpret_cast<const uint8_t *>(&probe), priv) ||
		    !rts_filter_accepts(cb, RTS_FILTER_NONE, nullptr))
			continue;
		const bool keys = rtcb_privileged(cb);
		const uint32_t len = rts_sadbmlen(sa, false, keys);
		cb->rtcb_seq++;
		if (rts_sbspace(cb) < long(len))
			continue;
		uint8_t *buf;
		mbuf *m = rts_plain_flat_msg(len, &buf);
		if (m == nullptr)
			continue;	// the listener sees a sequence gap
		if (rts_sadbmput(op, 0, sa, buf, false, keys) != len)
			panic("rts_sadbreporter length mismatch");
		auto *mh = reinterpret_cast<rts_msghdr *>(buf);
		mh->rtm_seq = cb->rtcb_seq;
		mh->rtm_origin = rts_origin_for(cb);
		rts_sockappend(cb, m);
	}
	return 0;
}

int
rts_pkcsreplyregister(int flag, void *fn, void *arg)
{
	return rts_register(rts_pkcsreplyreporters, &rts_pkcsreplylisteners, flag, fn, arg);
}

void
rts_pkcsreplyreport(int op, uint32_t crypto_op, const uint8_t *answer, uint32_t len,
    const void *owner)
{
	if (op != 1 || owner == nullptr)
		return;
	rts_pkcsreplyreporter(const_cast<void *>(owner), op, crypto_op, answer, len);
}

// The answer goes to the socket that asked, and to no other.
void
rts_pkcsreplyreporter(void *arg, int op, uint32_t crypto_op, const uint8_t *answer, uint32_t len)
{
	auto *cb = static_cast<rtcb *>(arg);
	rts_pkcs_reply r;
	const uint32_t mlen = rts_pkcsreplymlen(crypto_op, answer, len, &r);
	uint8_t *buf = nullptr;
	mbuf *m = mlen != 0 && rts_sbspace(cb) >= long(mlen) ? rts_plain_flat_msg(mlen, &buf) : nullptr;
	if (m != nullptr) {
		if (rts_pkcsreplymput(op, &r, buf) != mlen)
			panic("rts_pkcsreplymreporter length mismatch");
		auto *mh = reinterpret_cast<rts_msghdr *>(buf);
		mh->rtm_seq = ++cb->rtcb_seq;
		mh->rtm_origin = rts_origin_for(cb);
		rts_sockappend(cb, m);
	} else {
		kern_log(LOG_ERR, "%s: PKCS answer of op %u lost\n", "rts_pkcsreplyreporter",
		    unsigned(crypto_op));
	}
	// Private values (a Diffie-Hellman x) do not outlive the report.
	key_wipe(r.bytes, sizeof r.bytes);
}

namespace {

void
sadb_report_hook(ipsec_sadb_entry *sa, int op)
{
	(void)rts_sadbreport(sa, 0, op);
}

const sadb_report_hooks rts_sadb_hooks = {sadb_report_hook, rts_sadb_ifstate_attach,
    rts_sadb_ifstate_detach, rts_sadb_ifstate_change};

// The backup's form: the replication form of a live SA, the deletion
// message of a deleted one.
uint32_t
re_mput(int op, rts_ifstate *record, uint8_t *buf)
{
	if (op == SADB_OP_DELETE) {
		const sadb_del_ident *id = reinterpret_cast<rts_sadb_ifstate *>(record)->del_ident;
		if (id == nullptr)
			return 0;
		return buf != nullptr ? rts_sadbdelmput(id, buf) : rts_sadbdelmlen(id);
	}
	const ipsec_sadb_entry *sa = rts_sadb_of(record);
	if (sa == nullptr)
		return 0;
	return buf != nullptr ? rts_sadbmput(op, 0, sa, buf, true, true) : rts_sadbmlen(sa, true, true);
}

const rts_sadb_re_ops rts_sadb_re_installed = {re_mput};

} // namespace

void
rts_ipsec_init(void *)
{
	sadb_reports = &rts_sadb_hooks;
	pkcs_reply_report = rts_pkcsreplyreport;
	rts_sadb_re_hooks = &rts_sadb_re_installed;
}
SYSINIT(rts_ipsec_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_ipsec_init, nullptr);

} // namespace kernel

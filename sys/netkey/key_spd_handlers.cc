// The PF_KEY handlers of the policy messages and of ACQUIRE, REGISTER
// and PROMISC, with the policy extension's reading and writing.

#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netkey/key_reply.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {
// Serves the policy messages and ACQUIRE, REGISTER and PROMISC. A handler typically checks the
// extensions it needs, works on the policy database, then builds a key_reply and sends it,
// returning an errno when a step fails. On the way in, key_msg2sp and read_requests turn a policy
// extension into a secpolicy; on the way out, key_put_policy and key_put_selector do the reverse.
// A policy found by lookup is held by the handler and has to be released on each path, apart from
// the tree's own reference that kill_policy drops.
MALLOC_DECLARE(M_KEYDB);
}

namespace kernel::keydb {

namespace {

constexpr uint32_t REQ_HDR = sizeof(sadb_x_ipsecrequest);

uint32_t
round8(uint32_t n)
{
	return (n + 7) & ~7u;
}

bool
ext_at_least(const key_msghdr *mh, uint16_t type, uint32_t len)
{
	return mh->ext[type] != nullptr && mh->extlen[type] >= len;
}

// Has to pass before make_spidx and key_ext_as run, since those read through the extension
// pointers without testing them.
bool
selector_exts(const key_msghdr *mh)
{
	return ext_at_least(mh, SADB_EXT_ADDRESS_SRC, 8) &&
	    ext_at_least(mh, SADB_EXT_ADDRESS_DST, 8) && ext_at_least(mh, SADB_X_EXT_POLICY, 16);
}

void
make_spidx(const key_msghdr *mh, secpolicyindex *x)
{
	memset(x, 0, sizeof *x);
	key_copy_sockaddr(x->src, mh, SADB_EXT_ADDRESS_SRC);
	key_copy_sockaddr(x->dst, mh, SADB_EXT_ADDRESS_DST);
	x->prefs = mh->ext[SADB_EXT_ADDRESS_SRC][5];
	x->prefd = mh->ext[SADB_EXT_ADDRESS_DST][5];
	// The protocol comes from the source address extension alone; the one in the destination
	// extension is not looked at.
	x->ul_proto = mh->ext[SADB_EXT_ADDRESS_SRC][4];
}

// The policy's requests from the extension at p (len bytes); the kernel
// reqids it chooses are written back into p.
int
read_requests(secpolicy *sp, uint8_t *p, uint32_t len)
{
	// Each request is linked as soon as it is allocated, in message order. After an error the ones
	// made so far hang on sp->req, and key_msg2sp frees them with the policy.
	ipsecrequest **tail = &sp->req;
	int32_t tlen = int32_t(len) - int32_t(sizeof(sadb_x_policy));
	uint32_t at = sizeof(sadb_x_policy);
	while (tlen > 0) {
		sadb_x_ipsecrequest q;
		memcpy(&q, p + at, sizeof q);
		// The lower bound also keeps the loop moving: a length of 0 would read the same request
		// again without end.
		if (q.sadb_x_ipsecrequest_len < REQ_HDR || int32_t(q.sadb_x_ipsecrequest_len) > tlen) {
			ipseclog(LOG_DEBUG, "key_msg2sp: invalid ipsecrequest length.\n");
			return EINVAL;
		}
		uint16_t proto = q.sadb_x_ipsecrequest_proto;
		if (proto != 50 && proto != 51 && proto != 108) {
			ipseclog(LOG_DEBUG, "key_msg2sp: invalid proto type=%u\n", proto);
			return EPROTONOSUPPORT;
		}
		uint8_t mode = q.sadb_x_ipsecrequest_mode;
		if (mode != IPSEC_MODE_TRANSPORT && mode != IPSEC_MODE_TUNNEL) {
			ipseclog(LOG_DEBUG, "key_msg2sp: invalid mode=%u\n", mode);
			return EINVAL;
		}
		uint8_t level = q.sadb_x_ipsecrequest_level;
		if (level > IPSEC_LEVEL_UNIQUE) {
			ipseclog(LOG_DEBUG, "key_msg2sp: invalid level=%u\n", level);
			return EINVAL;
		}
		uint32_t reqid = q.sadb_x_ipsecrequest_reqid;
		// Only this level gets its reqid checked or chosen here; the others keep the number they
		// came with.
		if (level == IPSEC_LEVEL_UNIQUE) {
			// A reqid of 0x5000 is above the manual limit of 0x3fff, so it is treated as 0 and
			// replaced below.
			if (reqid > IPSEC_MANUAL_REQID_MAX) {
				ipseclog(LOG_DEBUG,
				    "key_msg2sp: reqid=%u range violation, updated by kernel.\n", reqid);
				reqid = 0;
			}
			if (reqid == 0) {
				reqid = key_newreqid();
				q.sadb_x_ipsecrequest_reqid = uint16_t(reqid);
				// key_spdadd builds its reply from this same buffer, which is how the sender
				// learns the choice.
				memcpy(p + at, &q, sizeof q);
			}
		}
		auto *r = static_cast<ipsecrequest *>(
		    malloc(sizeof(ipsecrequest), M_KEYDB, M_NOWAIT | M_ZERO));
		if (r == nullptr) {
			ipseclog(LOG_DEBUG, "key_msg2sp: No more memory.\n");
			return ENOBUFS;
		}
		*tail = r;
		tail = &r->next;
		r->sp = sp;
		r->level = level;
		r->saidx.proto = proto;
		r->saidx.mode = mode;
		r->saidx.reqid = reqid;
		// The addresses are optional. Without them the zeroed record keeps length 0 on both sides,
		// which tunnel_requests_ok reads as not given.
		if (q.sadb_x_ipsecrequest_len > REQ_HDR) {
			const uint8_t *s = p + at + REQ_HDR;
			// The destination follows the source without padding: a 16-byte source puts it 16
			// bytes after s.
			const uint8_t *d = s + s[0];
			if (s[0] > KEY_SOCKADDR_MAX || d[0] > KEY_SOCKADDR_MAX) {
				ipseclog(LOG_DEBUG, "key_msg2sp: invalid request address length.\n");
				return EINVAL;
			}
			memcpy(r->saidx.src, s, s[0]);
			memcpy(r->saidx.dst, d, d[0]);
		}
		tlen -= q.sadb_x_ipsecrequest_len;
		if (tlen < 0) {
			ipseclog(LOG_DEBUG, "key_msg2sp: becoming tlen < 0.\n");
			return EINVAL;
		}
		at += q.sadb_x_ipsecrequest_len;
	}
	return 0;
}

// A new policy from a policy extension (a private copy the reqids go into).
int
key_msg2sp(uint8_t *xpl, uint32_t len, secpolicy **out)
{
	sadb_x_policy x;
	memcpy(&x, xpl, sizeof x);
	// The header counts in units of 8 bytes, so a value of 5 has to go with a len of 40.
	if (uint32_t(x.sadb_x_policy_len) * 8 != len) {
		ipseclog(LOG_DEBUG, "key_msg2sp: Invalid msg length.\n");
		return EINVAL;
	}
	// A null return stands for an id in use as well as for lack of memory; both become ENOBUFS.
	secpolicy *sp = key_newsp(x.sadb_x_policy_id);
	if (sp == nullptr)
		return ENOBUFS;
	sp->dir = x.sadb_x_policy_dir;
	sp->policy = x.sadb_x_policy_type;
	int e = 0;
	switch (x.sadb_x_policy_type) {
	// These types take no requests, so bytes after the header are left unread.
	case IPSEC_POLICY_DISCARD:
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_ENTRUST:
	case IPSEC_POLICY_BYPASS:
		break;
	case IPSEC_POLICY_IPSEC:
		e = read_requests(sp, xpl, len);
		break;
	default:
		ipseclog(LOG_DEBUG, "key_msg2sp: invalid policy type.\n");
		e = EINVAL;
	}
	if (e != 0) {
		// Frees the half-built policy with its requests. *out is not written, so the caller must
		// not free it again.
		key_freesp(sp);
		return e;
	}
	*out = sp;
	return 0;
}

// The checks of a new policy's tunnel requests against its selector.
int
tunnel_requests_ok(const secpolicy *sp)
{
	const secpolicyindex *x = sp->spidx;
	for (const ipsecrequest *r = sp->req; r != nullptr; r = r->next) {
		if (r->saidx.mode != IPSEC_MODE_TUNNEL)
			continue;
		// Bytes 2 and 3 hold the port in both families: a tunnel request is refused when the
		// selector names a port.
		for (const uint8_t *a : {x->src, x->dst})
			if ((a[1] == 2 || a[1] == 28) && (a[2] != 0 || a[3] != 0))
				return EINVAL;
		// Tunnel ends that are given must be of the selector's family; a length of 0 means the end
		// was left out.
		if (r->saidx.src[0] != 0 && r->saidx.src[1] != x->src[1])
			return EINVAL;
		if (r->saidx.dst[0] != 0 && r->saidx.dst[1] != x->dst[1])
			return EINVAL;
	}
	return 0;
}

// Drops the tree's reference only. Marking comes first because a policy that others still hold
// stays on sptailq, where key_getspbyid would otherwise go on finding it.
void
kill_policy(secpolicy *sp)
{
	key_sp_dead(sp);
	key_sp_unlink(sp);
}

} // namespace

// Handles adding, SADB_X_SPDSETIDX and SADB_X_SPDUPDATE, told apart by type. The new policy is
// built and checked in full while the old one is still in its tree, so an error up to that point
// leaves the database as it was. Only then is the old policy removed and the new one inserted.
int
key_spdadd(const key_request *rq)
{
	const key_msghdr *mh = rq->mh;
	const uint8_t type = mh->msg->sadb_msg_type;
	if (!selector_exts(mh)) {
		ipseclog(LOG_DEBUG, "key_spdadd: invalid message is passed.\n");
		return EINVAL;
	}
	// The extension is optional, but key_ext_as copies the whole structure later, so a short one
	// is refused before anything changes.
	if (mh->ext[SADB_EXT_LIFETIME_HARD] != nullptr &&
	    mh->extlen[SADB_EXT_LIFETIME_HARD] < sizeof(sadb_lifetime))
		return EINVAL;
	secpolicyindex spidx;
	make_spidx(mh, &spidx);
	const uint32_t xlen = mh->extlen[SADB_X_EXT_POLICY];
	auto x = key_ext_as<sadb_x_policy>(mh, SADB_X_EXT_POLICY);
	if (x.sadb_x_policy_dir != IPSEC_DIR_INBOUND && x.sadb_x_policy_dir != IPSEC_DIR_OUTBOUND) {
		ipseclog(LOG_DEBUG, "key_spdadd: Invalid SP direction.\n");
		return EINVAL;
	}
	if (x.sadb_x_policy_type == IPSEC_POLICY_ENTRUST ||
	    x.sadb_x_policy_type == IPSEC_POLICY_BYPASS) {
		ipseclog(LOG_DEBUG, "key_spdadd: Invalid policy type.\n");
		return EINVAL;
	}
	// An IPsec policy needs at least one request after the header; SADB_X_SPDSETIDX is exempt.
	if (type != SADB_X_SPDSETIDX && x.sadb_x_policy_type == IPSEC_POLICY_IPSEC &&
	    xlen <= sizeof(sadb_x_policy)) {
		ipseclog(LOG_DEBUG, "key_spdadd: some policy requests part required.\n");
		return EINVAL;
	}
	// A nonzero id decides alone, otherwise selector and direction do. An update that finds
	// nothing goes on as a plain add.
	secpolicy *old = x.sadb_x_policy_id != 0 ? key_getspbyid(x.sadb_x_policy_id)
						 : key_getsp(&spidx, x.sadb_x_policy_dir);
	if (old != nullptr) {
		int e = 0;
		if (old->readonly || old->persist) {
			ipseclog(LOG_DEBUG, "key_spdadd: tried to alter readonly/persistent SP.\n");
			e = EPERM;
		} else if (type != SADB_X_SPDUPDATE) {
			ipseclog(LOG_DEBUG, "key_spdadd: a SP entry exists already.\n");
			e = EEXIST;
		}
		if (e != 0) {
			key_freesp(old);
			return e;
		}
	}
	// The request's policy extension, into which kernel reqids go.
	uint8_t xpl[PFKEY_MSG_MAX];
	memcpy(xpl, mh->ext[SADB_X_EXT_POLICY], xlen);
	// An update frees the old policy's id for the new one.
	uint32_t old_id = 0;
	if (old != nullptr) {
		old_id = old->id;
		// key_newsp refuses an id found on sptailq, so an update of policy 5 that names 5 would
		// fail against the policy it replaces. Both the error path and the success path put the
		// old id back.
		old->id = 0;
	}
	secpolicy *sp = nullptr;
	int e = key_msg2sp(xpl, xlen, &sp);
	if (e == 0) {
		sp->spidx = static_cast<secpolicyindex *>(
		    malloc(sizeof(secpolicyindex), M_KEYDB, M_NOWAIT | M_ZERO));
		if (sp->spidx == nullptr)
			e = ENOMEM;
		else
			*sp->spidx = spidx;
	}
	// Source and destination must agree in family and in length.
	if (e == 0 && (spidx.src[1] != spidx.dst[1] || spidx.src[0] != spidx.dst[0]))
		e = EINVAL;
	if (e == 0)
		e = tunnel_requests_ok(sp);
	if (e != 0) {
		// sp is null when key_msg2sp failed, as it has freed its policy already.
		if (sp != nullptr)
			key_freesp(sp);
		if (old != nullptr) {
			old->id = old_id;
			key_freesp(old);
		}
		return e;
	}
	if (old != nullptr) {
		// Another holder may keep the old policy for a while with the same id as the new one;
		// being dead, it is not found by id.
		old->id = old_id;
		kill_policy(old);
		// Gives back the lookup's reference, after kill_policy gave back the tree's.
		key_freesp(old);
	}
	sp->created = sp->lastused = rq->now;
	// Without the extension both limits stay 0, which means unlimited.
	if (mh->ext[SADB_EXT_LIFETIME_HARD] != nullptr) {
		auto l = key_ext_as<sadb_lifetime>(mh, SADB_EXT_LIFETIME_HARD);
		sp->lifetime = l.sadb_lifetime_addtime;
		sp->validtime = l.sadb_lifetime_usetime;
	}
	sp->state = IPSEC_SPSTATE_ALIVE;
	// Goes to the tail of the tree, so an updated policy loses its former place and now comes
	// after others that match the same traffic.
	key_sp_insert(sp);
	if (type == SADB_X_SPDUPDATE)
		if (secspacq *a = key_getspacq(sp->spidx)) {
			// Restarting the clock keeps the record for another blockacq_lifetime in
			// key_timehandler_acq.
			a->created = rq->now;
			a->count = 0;
		}
	sadb_x_policy nx;
	memcpy(&nx, xpl, sizeof nx);
	// Tells the sender the final id, which the kernel chose if the request gave 0 or one above
	// 0x3fff.
	nx.sadb_x_policy_id = sp->id;
	memcpy(xpl, &nx, sizeof nx);
	key_reply r(mh->msg);
	if (!r.put(xpl, xlen) || !key_gather_mbuf(r, mh, {SADB_EXT_LIFETIME_HARD, SADB_EXT_ADDRESS_SRC,
	    SADB_EXT_ADDRESS_DST}))
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

namespace {


// Deletes a found policy unless persistent and answers with the request's
// extensions of types, the policy extension carrying the policy's id.
int
delete_policy(const key_request *rq, secpolicy *sp, std::initializer_list<uint16_t> types)
{
	// The caller's reference to sp is used up here on each path, so callers must not touch sp
	// afterwards.
	if (sp->persist) {
		ipseclog(LOG_DEBUG, "key_spddelete2: attempt to remove persistent SP:%u.\n", sp->id);
		key_freesp(sp);
		return EPERM;
	}
	const key_msghdr *mh = rq->mh;
	// The reply is built before the policy is killed: if it does not fit, the policy stays in
	// force.
	key_reply r(mh->msg);
	for (uint16_t t : types) {
		if (mh->ext[t] == nullptr)
			continue;
		// Remembers where the extension starts in the reply, so that the id can be patched in
		// there once it is copied.
		const uint32_t at = r.len;
		if (!r.put(mh->ext[t], mh->extlen[t])) {
			key_freesp(sp);
			return ENOBUFS;
		}
		if (t == SADB_X_EXT_POLICY)
			memcpy(r.buf + at + offsetof(sadb_x_policy, sadb_x_policy_id), &sp->id, 4);
	}
	kill_policy(sp);
	key_freesp(sp);
	r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

} // namespace

int
key_spddelete(const key_request *rq)
{
	const key_msghdr *mh = rq->mh;
	if (!selector_exts(mh))
		return EINVAL;
	auto x = key_ext_as<sadb_x_policy>(mh, SADB_X_EXT_POLICY);
	if (x.sadb_x_policy_dir != IPSEC_DIR_INBOUND && x.sadb_x_policy_dir != IPSEC_DIR_OUTBOUND)
		return EINVAL;
	secpolicyindex spidx;
	make_spidx(mh, &spidx);
	// Only an equal selector is found, not a wider one that covers the same traffic. A miss is
	// answered with EINVAL, as in key_spddelete2.
	secpolicy *sp = key_getsp(&spidx, x.sadb_x_policy_dir);
	if (sp == nullptr) {
		ipseclog(LOG_DEBUG, "key_spddelete: no SP found.\n");
		return EINVAL;
	}
	return delete_policy(rq, sp, {SADB_X_EXT_POLICY, SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST});
}

namespace {


// The policy an SPDDELETE2 or SPDGET names by id, or null with *e set.
secpolicy *
policy_by_id(const key_request *rq, const char *fn, int missing, int *e)
{
	if (!ext_at_least(rq->mh, SADB_X_EXT_POLICY, 16)) {
		*e = EINVAL;
		return nullptr;
	}
	uint32_t id = key_ext_as<sadb_x_policy>(rq->mh, SADB_X_EXT_POLICY).sadb_x_policy_id;
	// The result is held for the caller. On a miss the errno is the caller's choice: EINVAL when
	// deleting, ENOENT for key_spdget.
	secpolicy *sp = key_getspbyid(id);
	if (sp == nullptr) {
		ipseclog(LOG_DEBUG, "%s: no SP found id:%u.\n", fn, id);
		*e = missing;
	}
	return sp;
}

} // namespace

int
key_spddelete2(const key_request *rq)
{
	int e;
	secpolicy *sp = policy_by_id(rq, "key_spddelete2", EINVAL, &e);
	if (sp == nullptr)
		return e;
	return delete_policy(rq, sp, {SADB_X_EXT_POLICY});
}

namespace {


// The dump message of a policy.
bool
key_setdumpsp(key_reply &r, const secpolicy *sp, uint8_t type, uint32_t seq)
{
	sadb_msg *h = r.hdr();
	h->sadb_msg_type = type;
	h->sadb_msg_satype = 0;
	h->sadb_msg_seq = seq;
	// References travel in the reserved field. A policy held by its tree alone shows 1 in a dump
	// but 2 from key_spdget, whose own lookup counts too.
	h->sadb_msg_reserved = uint16_t(sp->refcnt);
	h->sadb_msg_authkeytype = 0;
	// The current extension carries the points in time, created and last used; the hard one
	// carries the limits in seconds.
	key_lifetime cur = {sizeof cur / 8, SADB_EXT_LIFETIME_CURRENT, 0, 0, sp->created, sp->lastused};
	key_lifetime hard = {sizeof hard / 8, SADB_EXT_LIFETIME_HARD, 0, 0, sp->lifetime,
	    sp->validtime};
	return key_put_selector(r, sp) && key_put_policy(r, sp) && r.put(&cur, sizeof cur) &&
	    r.put(&hard, sizeof hard);
}

} // namespace

int
key_spdget(const key_request *rq)
{
	int e;
	secpolicy *sp = policy_by_id(rq, "key_spdget", ENOENT, &e);
	if (sp == nullptr)
		return e;
	key_reply r(rq->mh->msg);
	bool ok = key_setdumpsp(r, sp, SADB_X_SPDGET, 0);
	// Released before the result is tested, so both paths are covered; the reply has its own copy
	// of the data.
	key_freesp(sp);
	if (!ok)
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_ONE);
	return 0;
}

int
key_spdflush(const key_request *rq)
{
	if (rq->len != sizeof(sadb_msg))
		return EINVAL;
	key_foreach_sp(
	    [](secpolicy *sp, void *) {
		    // Persistent policies survive a flush, and ones already dead are left to
		    // key_timehandler_sp. Unlinking inside the walk works because key_foreach_sp has read
		    // the next pointer already.
		    if (sp->state == IPSEC_SPSTATE_ALIVE && !sp->persist)
			    kill_policy(sp);
		    return true;
	    },
	    nullptr);
	key_reply r(rq->mh->msg);
	r.send(rq, KEY_SENDUP_ALL);
	return 0;
}

int
key_spddump(const key_request *rq)
{
	// The first walk only counts, so that each message can say how many follow: three policies are
	// sent with sequence 2, 1 and 0. Both walks must take in the same policies, dead ones
	// included, or the last would not get 0.
	uint32_t count = 0;
	key_foreach_sp(
	    [](secpolicy *, void *p) {
		    ++*static_cast<uint32_t *>(p);
		    return true;
	    },
	    &count);
	if (count == 0)
		return ENOENT;
	struct ctx {
		const key_request *rq;
		uint32_t left;
		int err;
	} c{rq, count, 0};
	key_foreach_sp(
	    [](secpolicy *sp, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    key_reply r(c->rq->mh->msg);
		    if (!key_setdumpsp(r, sp, SADB_X_SPDDUMP, --c->left)) {
			    c->err = ENOBUFS;
			    return false;
		    }
		    r.send(c->rq, KEY_SENDUP_ONE);
		    return true;
	    },
	    &c);
	return c.err;
}

// A bare header reports a failed negotiation and gets no reply. A longer message asks for an SA:
// it is refused if a live SA head matches, otherwise it goes through key_acquire and is passed on
// to the registered sockets.
int
key_acquire2(const key_request *rq)
{
	const uint16_t proto = key_satype2proto(rq->mh->msg->sadb_msg_satype);
	const key_msghdr *mh = rq->mh;
	const sadb_msg *h = mh->msg;
	if (rq->len == sizeof(sadb_msg)) {
		// A daemon's notice that it failed to get the SA.
		if (h->sadb_msg_seq == 0) {
			ipseclog(LOG_DEBUG, "key_acquire2: must specify sequence number.\n");
			return 0;
		}
		// The number is the one key_newacq gave the record. Resetting time and count starts its
		// throttling period afresh.
		if (secacq *a = key_getacqbyseq(h->sadb_msg_seq)) {
			a->created = rq->now;
			a->count = 0;
		}
		return 0;
	}
	if (proto == 0 || h->sadb_msg_satype == 0 || !ext_at_least(mh, SADB_EXT_ADDRESS_SRC, 8) ||
	    !ext_at_least(mh, SADB_EXT_ADDRESS_DST, 8) || !ext_at_least(mh, SADB_EXT_PROPOSAL, 8))
		return EINVAL;
	secasindex x = {};
	x.proto = proto;
	key_copy_sockaddr(x.src, mh, SADB_EXT_ADDRESS_SRC);
	key_copy_sockaddr(x.dst, mh, SADB_EXT_ADDRESS_DST);
	struct ctx {
		const secasindex *x;
		bool hit;
	} c{&x, false};
	key_foreach_sah(
	    [](secashead *sah, void *p) {
		    auto *c = static_cast<ctx *>(p);
		    // hit is overwritten for each head, so the walk has to stop at the first match or the
		    // next head would clear it.
		    c->hit = sah->state != SAH_DEAD &&
			key_cmpsaidx(&sah->saidx, c->x, saidx_cmp::mode_reqid);
		    return !c->hit;
	    },
	    &c);
	if (c.hit) {
		ipseclog(LOG_DEBUG, "key_acquire2: a SA exists already.\n");
		return EEXIST;
	}
	if (int e = key_acquire(&x, nullptr, rq->now); e != 0)
		return e;
	key_reply r(h);
	if (!r.put(reinterpret_cast<const uint8_t *>(h) + sizeof(sadb_msg),
	    rq->len - sizeof(sadb_msg)))
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_REGISTERED);
	return 0;
}

namespace {


// One supported-algorithms extension; nothing when no algorithm is known.
template <typename Row>
bool
put_supported(key_reply &r, uint16_t type, int last, const Row *(*lookup)(int),
    uint8_t (*ivlen)(const Row *))
{
	// Ids start at 1 and callers pass at most 252 as last, so 256 entries are enough.
	sadb_alg algs[256];
	int n = 0;
	for (int id = 1; id <= last; id++) {
		const Row *row = lookup(id);
		if (row == nullptr)
			continue;
		algs[n++] = sadb_alg{uint8_t(id), ivlen(row), uint16_t(row->keymin),
		    uint16_t(row->keymax), 0};
	}
	if (n == 0)
		return true;
	// The length covers header and table in units of 8 bytes: four algorithms give (8 + 4 * 8) / 8
	// = 5.
	sadb_supported s = {uint16_t((sizeof s + n * sizeof(sadb_alg)) / 8), type, 0};
	return r.put(&s, sizeof s) && r.put(algs, uint32_t(n * sizeof(sadb_alg)));
}

} // namespace

int
key_register(const key_request *rq)
{
	const uint8_t satype = rq->mh->msg->sadb_msg_satype;
	if (satype >= KEY_SATYPE_COUNT)
		return EINVAL;
	// Type 0 joins no list but still gets the algorithm tables. A socket already on the list gets
	// EEXIST and no reply.
	if (satype != 0 && rq->sock != nullptr)
		if (int e = key_register_add(satype, rq->sock); e != 0)
			return e;
	key_reply r(rq->mh->msg);
	bool ok = put_supported<ah_algorithm>(r, SADB_EXT_SUPPORTED_AUTH, 252, ah_algorithm_lookup,
		      [](const ah_algorithm *) { return uint8_t(0); }) &&
	    put_supported<esp_algorithm>(r, SADB_EXT_SUPPORTED_ENCRYPT, 250, esp_algorithm_lookup,
		[](const esp_algorithm *row) { return uint8_t(row->ivlen(row, nullptr)); });
	if (!ok)
		return ENOBUFS;
	r.send(rq, KEY_SENDUP_REGISTERED);
	return 0;
}

int
key_promisc(const key_request *rq)
{
	const sadb_msg *h = rq->mh->msg;
	if (rq->len < sizeof(sadb_msg))
		return EINVAL;
	// With a bare header, satype is no SA type but the switch itself: 1 turns promiscuous mode on
	// for the socket, 0 turns it off.
	if (rq->len == sizeof(sadb_msg)) {
		if (h->sadb_msg_satype > 1)
			return EINVAL;
		if (rq->sock != nullptr)
			rq->sock->promisc = h->sadb_msg_satype;
		key_reply r(h);
		r.send(rq, KEY_SENDUP_ALL);
		return 0;
	}
	// The message after the header goes to every socket as it is.
	rq->emit(reinterpret_cast<const uint8_t *>(h) + sizeof(sadb_msg), rq->len - sizeof(sadb_msg),
	    KEY_SENDUP_ALL, rq->arg);
	return 0;
}

bool
key_put_policy(key_reply &r, const secpolicy *sp)
{
	// The header goes in with length 0, because the size is known only after the requests; the
	// start is kept so the length can be patched in at the end.
	const uint32_t at = r.len;
	sadb_x_policy x = {0, SADB_X_EXT_POLICY, uint16_t(sp->policy), sp->dir, 0, sp->id, 0};
	if (!r.put(&x, sizeof x))
		return false;
	for (const ipsecrequest *q = sp->req; q != nullptr; q = q->next) {
		uint8_t buf[REQ_HDR + 2 * KEY_SOCKADDR_MAX] = {};
		const uint8_t sl = q->saidx.src[0], dl = q->saidx.dst[0];
		// Two 16-byte addresses make 8 + 16 + 16 = 40; other sums are rounded up, with zeros from
		// buf as padding.
		const uint32_t n = round8(REQ_HDR + sl + dl);
		sadb_x_ipsecrequest h = {uint16_t(n), q->saidx.proto, q->saidx.mode, uint8_t(q->level),
		    uint16_t(q->saidx.reqid)};
		memcpy(buf, &h, sizeof h);
		memcpy(buf + REQ_HDR, q->saidx.src, sl);
		memcpy(buf + REQ_HDR + sl, q->saidx.dst, dl);
		if (!r.put(buf, n))
			return false;
	}
	const uint16_t units = uint16_t((r.len - at) / 8);
	memcpy(r.buf + at, &units, 2);
	return true;
}

bool
key_put_selector(key_reply &r, const secpolicy *sp)
{
	const secpolicyindex *x = sp->spidx;
	// Adding nothing counts as success, so key_setdumpsp can still report a policy that has no
	// selector.
	if (x == nullptr)
		return true;
	return key_put_address(r, SADB_EXT_ADDRESS_SRC, x->src, x->prefs, uint8_t(x->ul_proto)) &&
	    key_put_address(r, SADB_EXT_ADDRESS_DST, x->dst, x->prefd, uint8_t(x->ul_proto));
}


} // namespace kernel::keydb

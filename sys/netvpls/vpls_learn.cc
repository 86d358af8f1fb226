// Learning and forgetting of VPLS MAC addresses, within the table's and
// the interface's limits.

#include "netvpls/vpls_learn.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netvpls/vpls_learn_query.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps three things in step for a learnt address: a record in its table's tree, a place on its
// interface family's list, and a route. vpls_learn_l2addr builds them for frames and engine
// messages, and also for a route that update_vpls_learning passes in, which then stays the
// caller's. Once a record is in the tree, free_learn_l2addr is what takes it apart, for ageing,
// moves, limits and interface removal alike. The counts in the table's and the interface's aux
// follow the tree and the list, and the limits are tested against them.
MALLOC_DECLARE(M_IFADDR);

// Shared by the out-of-memory message below and the frame input's message about refused learns, so
// a burst of one can hold back the other.
rts_log_limit vpls_learn_refused_log;

namespace {

// Static buffers: a dumped string lasts only until the next dump into the same slot, so two
// addresses in one message need different slots.
char l2addr_dump[2][256];

// A replica takes its state from the master: it enforces no limit.
bool
is_replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

uint16_t
key_len(const vpls_learnt_key *k)
{
	return uint16_t(k->len[0] << 8 | k->len[1]);
}

// Does not check len: callers must have held it to VPLS_L2ADDR_MAX, or the copy runs past the key.
// The length goes in front, high byte first, so addresses of different lengths never make equal
// keys.
void
make_key(vpls_learnt_key *k, uint16_t len, const uint8_t *addr)
{
	k->len[0] = uint8_t(len >> 8);
	k->len[1] = uint8_t(len);
	memcpy(k->addr, addr, len);
}

// Steps back from the tree node to the record around it. Null is tested first, as subtracting the
// offset from it would give a bogus record.
vpls_learnt_addr *
le_of(patnode *n)
{
	return n != nullptr ? reinterpret_cast<vpls_learnt_addr *>(
	    reinterpret_cast<uint8_t *>(n) - offsetof(vpls_learnt_addr, vla_node)) : nullptr;
}

// The flag lives on the route, so a record whose route is not set yet counts as not static.
bool
le_static(const vpls_learnt_addr *le)
{
	return le->vla_rt != nullptr && (le->vla_rt->rt_flags & VPLS_RTF_STATIC);
}

const char *
dump(int which, const vpls_learnt_key *k)
{
	print_vpls_l2_addr(l2addr_dump[which], sizeof l2addr_dump[which], key_len(k), k->addr);
	return l2addr_dump[which];
}

vpls_iff_aux *
aux_of_iff(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? vpls_iff_aux_get(f->iff_ifl->ifl_index) :
	    nullptr;
}

} // namespace

int
family_ucast_nh(iff *f, uint32_t ifl_index, rnh **out)
{
	if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
		return EOPNOTSUPP;
	return f->iff_proc->nh_request(f, 1, RNH_UNICAST, ifl_index, nullptr, nullptr, out);
}

namespace {

// The route code reads keys in whole words: the address, zero-padded.
struct route_key {
	uint8_t b[VPLS_L2ADDR_MAX] = {};
	uint16_t plen;
	// The prefix length is in bits: the 8-byte key of a bridged frame gives 64.
	explicit route_key(const vpls_learnt_key *k) : plen(uint16_t(8 * key_len(k)))
	{
		memcpy(b, k->addr, key_len(k));
	}
};
static_assert(VPLS_L2ADDR_MAX % 4 == 0);

rt *
find_route(rtb *t, const vpls_learnt_key *k)
{
	route_key rk(k);
	return t->rtb_ops != nullptr ? t->rtb_ops->rn_find(t, rk.plen, rk.b, 0, 0, 0, 0) : nullptr;
}

// The route for a learnt address: the existing one moved to the
// learning unit, or a new one.
rt *
install_route(rtb *t, const vpls_learnt_key *k, uint32_t ifl_index, rnh *nh)
{
	if (t->rtb_ops == nullptr)
		return nullptr;
	// An existing route is changed in place. Its interface index is set along with the next hop
	// because the bridge reads both to choose the unit a frame leaves by.
	if (rt *r = find_route(t, k)) {
		rt_change_ifindex(r, ifl_index);
		rt *moved = rt_change_and_release(t, r, nh);
		// The old record is gone: a route that could not follow the
		// address goes too, rather than stay without a record.
		if (moved == nullptr)
			rt_delete(t, r);
		return moved;
	}
	route_key rk(k);
	return rt_add(t, rk.plen, rk.b, 0, VPLS_RT_LEARNT, ifl_index, 0, nh, nullptr);
}

} // namespace

void
vpls_learn_init()
{
}

rt *
vpls_l2addr_route(rtb *t, uint16_t addr_len, const uint8_t *addr)
{
	if (t == nullptr || addr_len == 0 || addr_len > VPLS_L2ADDR_MAX)
		return nullptr;
	vpls_learnt_key k;
	make_key(&k, addr_len, addr);
	return find_route(t, &k);
}

void
print_vpls_l2_addr(char *buf, size_t size, int len, const uint8_t *bytes)
{
	if (size == 0)
		return;
	size_t at = 0;
	buf[0] = 0;
	// Stops at a whole byte when space runs out, with the string ended after each byte. The first
	// byte needs 3 characters with the terminator, later ones 4 with the colon, so a 256-byte
	// buffer holds 85 address bytes.
	for (int i = 0; i < len; i++) {
		if (size - at < 3 + (i > 0 ? 1 : 0))
			break;
		if (i > 0)
			buf[at++] = ':';
		buf[at++] = hex2ascii(bytes[i] >> 4);
		buf[at++] = hex2ascii(bytes[i] & 0xf);
		buf[at] = 0;
	}
}

// op 1 inserts *le, op 3 takes out the record holding the key without freeing it, and op 4 looks
// the key up into *le. A failed lookup sets *le to null, so callers can test the pointer
// afterwards.
int
patricia_learn_op(patroot *tree, vpls_learnt_addr **le, const vpls_learnt_key *key, int op)
{
	if (tree == nullptr || key == nullptr)
		return EINVAL;
	// The two length bytes belong to the key: an 8-byte address is compared as 10 bytes.
	uint16_t bytes = uint16_t(2 + key_len(key));
	switch (op) {
	case 1:
		if (patricia_get(tree, bytes, key) != nullptr)
			return EEXIST;
		patricia_node_init_length(&(*le)->vla_node, bytes);
		return patricia_add(tree, &(*le)->vla_node) ? 0 : EEXIST;
	case 3: {
		vpls_learnt_addr *found = le_of(patricia_get(tree, bytes, key));
		if (found == nullptr)
			return ENOENT;
		(void)patricia_delete(tree, &found->vla_node);
		return 0;
	}
	case 4:
		*le = le_of(patricia_get(tree, bytes, key));
		return *le != nullptr ? 0 : ENOENT;
	default:
		return EOPNOTSUPP;
	}
}

int
vpls_iff_learn_l2addr(iff *f, vpls_learnt_addr *le, uint32_t *count)
{
	vpls_iff_aux *aux = aux_of_iff(f);
	if (aux == nullptr)
		return ENOENT;
	vpls_learnt_list &list = aux->viff_learnt_list;
	// vla_prevp holds the address of the pointer that leads to this record, either the head or the
	// previous record's vla_next, so unlinking needs no walk.
	le->vla_next = nullptr;
	le->vla_prevp = list.tail != nullptr ? &list.tail->vla_next : &list.head;
	*le->vla_prevp = le;
	list.tail = le;
	*count = ++aux->viff_num_learnt;
	// Tests for equality so that the warning comes on reaching the limit and not on each record
	// beyond it. A maximum of 0 means no limit.
	if (aux->viff_max_learn != 0 && aux->viff_num_learnt == aux->viff_max_learn)
		kern_log(LOG_WARNING,
		    "VPLS: Reached maximum configured learning limit on interface %s.%d\n",
		    f->iff_ifl->ifl_ifd != nullptr ? f->iff_ifl->ifl_ifd->ifd_name : "---",
		    int(f->iff_ifl->ifl_unit));
	return 0;
}

void
vpls_iff_learnt_addr_free(iff *f, vpls_learnt_addr *le)
{
	// A null vla_prevp marks a record that is on no list. This makes a second call harmless and
	// keeps the count from dropping twice, which vpls_learn_iff_delete relies on.
	vpls_iff_aux *aux = aux_of_iff(f);
	if (aux == nullptr || le->vla_prevp == nullptr)
		return;
	vpls_learnt_list &list = aux->viff_learnt_list;
	*le->vla_prevp = le->vla_next;
	// When the last record leaves, the new tail is worked out from vla_prevp: null if that is the
	// head, else the record whose vla_next it points at.
	if (le->vla_next != nullptr)
		le->vla_next->vla_prevp = le->vla_prevp;
	else
		list.tail = le->vla_prevp == &list.head ? nullptr :
		    reinterpret_cast<vpls_learnt_addr *>(reinterpret_cast<uint8_t *>(le->vla_prevp) -
			offsetof(vpls_learnt_addr, vla_next));
	le->vla_next = nullptr;
	le->vla_prevp = nullptr;
	if (aux->viff_num_learnt > 0)
		aux->viff_num_learnt--;
}

// has_aux lets the caller tell a family without an aux from one whose learning is down, since both
// return false.
bool
vpls_iff_mac_learning_enabled(iff *f, bool *has_aux)
{
	vpls_iff_aux *aux = aux_of_iff(f);
	*has_aux = aux != nullptr;
	return aux != nullptr && aux->viff_status_down == 0;
}

bool
vpls_iff_mac_limit_reached(iff *f)
{
	vpls_iff_aux *aux = aux_of_iff(f);
	return aux != nullptr && aux->viff_max_learn != 0 &&
	    aux->viff_max_learn <= aux->viff_num_learnt;
}

// Frees le, so the caller must not touch it again. delete_route is false when the route is to
// outlive the record: in a move, or when it belongs to whoever handed it in.
void
free_learn_l2addr(vpls_learnt_addr *le, bool delete_route)
{
	// The query goes first, before the record it belongs to is taken apart.
	if (vpls_cancel_query(le) && vpls_debug)
		kern_log(LOG_DEBUG, "%s(): num_vpls_aging_timers decreased to %u \n",
		    "free_learn_l2addr", num_vpls_aging_timers);
	ifl *l = ifl_by_index(le->vla_ifl_index);
	iff *f = vpls_ifl_family(l);
	// The route names the table the record was installed in, so it is asked first. The family's
	// table serves for a record with no route yet.
	rtb *t = nullptr;
	if (le->vla_rt != nullptr)
		t = rt_table_find(VPLS_AF, le->vla_rt->rt_tableid);
	if (t == nullptr && f != nullptr)
		t = rt_table_find(VPLS_AF, f->iff_rtbindex);
	vpls_rtb_aux *aux = t != nullptr ? get_vpls_rtb_aux(t->rtb_index) : nullptr;
	if (t == nullptr)
		vpls_stat.vs_no_rtb++;
	else if (aux == nullptr)
		vpls_stat.vs_no_rtb_aux++;
	// Without its table the record is in no tree: it still leaves its
	// family and goes, rather than staying behind unreachable.
	if (aux != nullptr) {
		// The table's count drops only if the record was really found in the tree.
		if (patricia_learn_op(&aux->vra_learnt_tree, &le, &le->vla_key, 3) == 0 &&
		    aux->vra_num_learnt > 0)
			aux->vra_num_learnt--;
		if (delete_route && le->vla_rt != nullptr)
			rt_delete(t, le->vla_rt);
	}
	if (f != nullptr)
		vpls_iff_learnt_addr_free(f, le);
	free(le, M_IFADDR);
}

// Takes the first records in tree order that are not static; nothing is drawn at random. ENOENT
// means that fewer than n could go, and those already aged stay gone: n = 2 with one such record
// removes it and returns ENOENT.
int
vpls_ageout_random_learnt_routes(vpls_rtb_aux *aux, int n)
{
	patnode *node = patricia_find_next(&aux->vra_learnt_tree, nullptr);
	while (n > 0) {
		if (node == nullptr)
			return ENOENT;
		// Fetched before the record is freed, because the node lies inside it.
		patnode *next = patricia_find_next(&aux->vra_learnt_tree, node);
		vpls_learnt_addr *le = le_of(node);
		if (!le_static(le)) {
			if (vpls_debug)
				kern_log(LOG_DEBUG,
				    "%s(): aging VPLS rt %s/%u over ifl %u due to overlimit in table %s \n",
				    "vpls_ageout_random_learnt_routes", dump(0, &le->vla_key),
				    unsigned(8 * key_len(&le->vla_key)), le->vla_ifl_index, aux->vra_name);
			vpls_stat.vs_aged++;
			vpls_stat.vs_learn_limit++;
			free_learn_l2addr(le, true);
			n--;
		}
		node = next;
	}
	return 0;
}

int
delete_learnt_routes(rtb *t)
{
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	if (aux == nullptr)
		return ENOENT;
	patnode *node = patricia_find_next(&aux->vra_learnt_tree, nullptr);
	while (node != nullptr) {
		patnode *next = patricia_find_next(&aux->vra_learnt_tree, node);
		vpls_learnt_addr *le = le_of(node);
		if (!le_static(le))
			free_learn_l2addr(le, true);
		node = next;
	}
	return 0;
}

int
vpls_delete_iff_learnt_routes(iff *f, int n, bool skip_static)
{
	vpls_iff_aux *aux = aux_of_iff(f);
	if (aux == nullptr)
		return ENOENT;
	// A negative n stands for as many as the interface holds. Records without a route, and static
	// ones when skip_static is set, are passed over without lowering n, so ENOENT means fewer than
	// n went, not that none did.
	if (n < 0)
		n = int(aux->viff_num_learnt);
	vpls_learnt_addr *le = aux->viff_learnt_list.head;
	while (n > 0) {
		if (le == nullptr)
			return ENOENT;
		vpls_learnt_addr *next = le->vla_next;
		if (le->vla_rt != nullptr && !(skip_static && le_static(le))) {
			free_learn_l2addr(le, true);
			n--;
		}
		le = next;
	}
	return 0;
}

int
vpls_learn_iff_delete(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr) {
		vpls_stat.vs_no_iff++;
		return EINVAL;
	}
	ifd *d = f->iff_ifl->ifl_ifd;
	if (is_replica() && (d == nullptr || d->ifd_type != 24))
		return 0;
	vpls_iff_aux *aux = aux_of_iff(f);
	if (aux == nullptr)
		return 0;
	// Off the family's list first, so that the walk ends even where the
	// record's own unit is gone.
	while (vpls_learnt_addr *le = aux->viff_learnt_list.head) {
		// This clears vla_prevp, so the unlinking inside free_learn_l2addr does nothing the second
		// time.
		vpls_iff_learnt_addr_free(f, le);
		free_learn_l2addr(le, true);
	}
	return 0;
}

// With a null route the function asks for a next hop and installs the route itself; otherwise it
// records the one given. EEXIST reports an address already known on the same unit, which the frame
// input treats as normal.
int
vpls_learn_l2addr(pfe_peer *peer, const vpls_learn_req *req, rt *route)
{
	(void)peer;
	vpls_stat.vs_learn_req++;
	if (req->addr_len == 0 || req->addr_len > VPLS_L2ADDR_MAX)
		return EINVAL;
	ifl *l = ifl_by_index(req->ifl_index);
	iff *f = vpls_ifl_family(l);
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		return ENOENT;
	}
	bool has_aux = false;
	if (!vpls_iff_mac_learning_enabled(f, &has_aux)) {
		if (!has_aux)
			return ENOENT;
		// A route of type VPLS_RT_STATIC_SMAC is still recorded while the interface's learning is
		// down.
		if (route == nullptr || route->rt_type != VPLS_RT_STATIC_SMAC) {
			vpls_stat.vs_learn_status_down++;
			return EACCES;
		}
	}
	rtb *t = rt_table_find(VPLS_AF, f->iff_rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return ENOENT;
	}
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	if (aux == nullptr) {
		vpls_stat.vs_no_rtb_aux++;
		return ENOENT;
	}
	vpls_learnt_key key;
	make_key(&key, req->addr_len, req->addr);
	vpls_learnt_addr *old = nullptr;
	if (patricia_learn_op(&aux->vra_learnt_tree, &old, &key, 4) == 0) {
		// From here on, a non-null old is a record on another unit, so the learn is a move.
		if (old->vla_ifl_index == req->ifl_index) {
			vpls_stat.vs_learn_same++;
			if (vpls_debug)
				kern_log(LOG_DEBUG, "%s(): identical addr and ifl existed: addr %s, ifl %u\n",
				    "vpls_learn_l2addr", dump(0, &key), req->ifl_index);
			return EEXIST;
		}
		// A static address does not move, whatever asks for it.
		if (le_static(old)) {
			vpls_stat.vs_learn_static++;
			return EINVAL;
		}
	}
	bool given_static = route != nullptr && (route->rt_flags & VPLS_RTF_STATIC);
	if (!is_replica()) {
		// The limits are weighed before a move forgets the old record: a
		// refused move leaves the address, route and record, where it was.
		// A move frees its own place in the table.
		bool table_full = old == nullptr && aux->vra_max_learnt < aux->vra_num_learnt + 1;
		// A move still needs a place on the new interface. With a table maximum of 1024, the
		// 1024th address fits (1024 < 1024 is false) and the next does not. Unlike on the
		// interface, a table maximum of 0 admits no new address.
		bool iff_full = vpls_iff_mac_limit_reached(f);
		if (table_full || iff_full) {
			// Only a static route may push out another address. Neither eviction can free old:
			// table_full requires it to be null, and the interface eviction takes records from f,
			// while old sits on another unit.
			bool room = false;
			if (given_static)
				room = iff_full ? vpls_delete_iff_learnt_routes(f, 1, true) == 0 :
				    vpls_ageout_random_learnt_routes(aux, 1) == 0;
			if (!room) {
				vpls_stat.vs_learn_limit++;
				if (vpls_debug)
					kern_log(LOG_DEBUG,
					    "%s(): cannot learn MAC addr %s over ifl %u; total %u MACs in table %s - %s limit reached\n",
					    "vpls_learn_l2addr", dump(0, &key), req->ifl_index,
					    unsigned(aux->vra_num_learnt), aux->vra_name,
					    iff_full ? "Interface" : "Instance");
				return ENOMEM;
			}
		}
	}
	// The new record first: without memory a move leaves the address, its
	// record and its route where they were.
	auto *le = static_cast<vpls_learnt_addr *>(malloc(
	    offsetof(vpls_learnt_addr, vla_key) + 2 + req->addr_len, M_IFADDR, M_NOWAIT | M_ZERO));
	if (le == nullptr) {
		if (rts_log_allowed(&vpls_learn_refused_log))
			kern_log(LOG_ERR,
			    "%s(): Unable to allocate memory for le for addr %s on ifl %u\n",
			    "vpls_learn_l2addr", dump(0, &key), req->ifl_index);
		return ENOMEM;
	}
	// Kept as a flag because old is freed just below.
	const bool moved = old != nullptr;
	if (moved) {
		// A move: the route stays and follows the address.
		vpls_stat.vs_moves++;
		free_learn_l2addr(old, false);
	}
	microuptime(&le->vla_learn_time);
	callout_init(&le->vla_wait, 0);
	le->vla_ifl_index = req->ifl_index;
	// The record was allocated for exactly this address, so its key has room for 2 + addr_len
	// bytes and no more. Copying a whole vpls_learnt_key into it would overrun.
	make_key(&le->vla_key, req->addr_len, req->addr);
	int error = patricia_learn_op(&aux->vra_learnt_tree, &le, &le->vla_key, 1);
	// The record is in no tree, list or count yet, so a plain free is enough. After the insertion,
	// failures must go through free_learn_l2addr.
	if (error != 0) {
		free(le, M_IFADDR);
		return error;
	}
	aux->vra_num_learnt++;
	uint32_t count = 0;
	(void)vpls_iff_learn_l2addr(f, le, &count);
	if (route == nullptr) {
		rnh *nh = nullptr;
		error = family_ucast_nh(f, req->ifl_index, &nh);
		if (error == 0)
			route = install_route(t, &le->vla_key, req->ifl_index, nh);
		// error is 0 here if the next hop was found but the route failed; install_route has then
		// already dropped a route it could not move. Otherwise a moved address's old route is
		// still in the table and is removed here.
		if (route == nullptr) {
			// A moved address's route must not outlive its record.
			if (rt *left = moved && error != 0 ? find_route(t, &le->vla_key) : nullptr)
				rt_delete(t, left);
			free_learn_l2addr(le, false);
			return error != 0 ? error : ENOMEM;
		}
	}
	// Set last: until now, freeing the record could not touch a route.
	le->vla_rt = route;
	vpls_stat.vs_learn_installed++;
	if (vpls_debug)
		kern_log(LOG_DEBUG, "%s(): learnt VPLS rt %s/%u over ifl %u in iff %u; tot %u in table %s\n",
		    "vpls_learn_l2addr", dump(0, &key), unsigned(8 * req->addr_len), req->ifl_index,
		    req->ifl_index, unsigned(aux->vra_num_learnt), aux->vra_name);
	return 0;
}

int
update_vpls_learning(rtb *t, int op, rt *route, rt *old_route)
{
	(void)old_route;
	const char *fn = "update_vpls_learning";
	if (vpls_user_learning_on)
		return 0;
	vpls_rtb_aux *aux = t != nullptr ? get_vpls_rtb_aux(t->rtb_index) : nullptr;
	if (aux == nullptr || route == nullptr)
		return ENOENT;
	// Whole bytes only: a prefix length of 64 gives 8, and one under 8 gives 0 and is refused.
	const uint16_t len = uint16_t(route->rt_plen / 8);
	if (len == 0 || len > VPLS_L2ADDR_MAX) {
		kern_log(LOG_ERR, "%s(): Unable to allocate memory for key of %u bytes\n", fn,
		    unsigned(len));
		return ENOMEM;
	}
	vpls_learnt_key key;
	make_key(&key, len, route->rt_key);
	vpls_learnt_addr *le = nullptr;
	const bool recorded = patricia_learn_op(&aux->vra_learnt_tree, &le, &key, 4) == 0;
	int error = 0;
	vpls_learn_req rq = {route->rt_ifindex, len, route->rt_key};
	// op is 1 for a route added, 2 for one changed and 3 for one deleted. le may be used only
	// where recorded is true.
	switch (op) {
	case 1:
		if (recorded)
			error = EEXIST;
		else if (route->rt_ifindex == 0)
			error = EINVAL;
		else
			error = vpls_learn_l2addr(nullptr, &rq, route);
		break;
	case 2:
		// On the same unit the record is just pointed at the new route, with no limit weighed. On
		// another unit the full learn runs, and it can refuse the move.
		if (!recorded)
			error = ENOENT;
		else if (le->vla_ifl_index == route->rt_ifindex)
			le->vla_rt = route;
		else
			error = vpls_learn_l2addr(nullptr, &rq, route);	// a move
		break;
	case 3:
		if (!recorded)
			error = ENOENT;
		else
			free_learn_l2addr(le, false);	// the route is the daemon's to delete
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	if (error != 0 && vpls_debug)
		kern_log(LOG_DEBUG, "%s: learn op %d for %s over ifl %d err=%d\n", fn, op,
		    dump(0, &key), int(route->rt_ifindex), error);
	return error;
}

// Lets through only routes of VPLS tables that are to be learnt. The rest return 0, so the caller
// sees no error for a route that needs no record.
int
rt_request_vpls_update(rtb *t, int op, rt *route, rt *old_route)
{
	if (t == nullptr || route == nullptr || t->rtb_af != VPLS_AF || vpls_user_learning_on ||
	    (route->rt_flags & VPLS_RTF_NOT_LEARNT))
		return 0;
	return update_vpls_learning(t, op, route, old_route);
}

} // namespace kernel

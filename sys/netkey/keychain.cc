// Key chains: named sets of keys with start times, for key rollover in
// TCP segment authentication. Chains and elements live in fixed slots, so
// an element pointer handed to TCP never dangles; TCP chooses the element
// again for every segment.

#include "netkey/key.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

struct keychain {
	char name[KEYCHAIN_NAMELEN + 1];	// NUL padded
	uint8_t used;
	uint32_t tolerance;
	uint8_t elem_used[KEYCHAIN_MAXELEM];
	keychain_elem elems[KEYCHAIN_MAXELEM];
};

static keychain key_chains[KEY_MAXCHAIN];

static uint32_t
start_of(const keychain_elem *e)
{
	return be32_get(&e->kce_start);
}

// Names are matched on at most 40 characters, up to a NUL.
static keychain *
chain_find_locked(const char *name, int name_len)
{
	if (name == nullptr || name_len <= 0)
		return nullptr;
	char key[KEYCHAIN_NAMELEN + 1] = {};
	int n = name_len < KEYCHAIN_NAMELEN ? name_len : KEYCHAIN_NAMELEN;
	for (int i = 0; i < n && name[i] != '\0'; i++)
		key[i] = name[i];
	for (keychain &c : key_chains)
		if (c.used && memcmp(c.name, key, sizeof key) == 0)
			return &c;
	return nullptr;
}

static int
elem_index_byid(const keychain *c, uint8_t keyid)
{
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++)
		if (c->elem_used[i] && c->elems[i].kce_keyid == keyid)
			return i;
	return -1;
}

int
keychain_elem_get_bytime(const char *name, int name_len, uint32_t seconds, keychain_elem **elem,
    keychain **chain)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	if (c == nullptr)
		return ENOENT;
	keychain_elem *best = nullptr;
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		keychain_elem *e = &c->elems[i];
		if (c->elem_used[i] && start_of(e) <= seconds &&
		    (best == nullptr || start_of(e) > start_of(best)))
			best = e;
	}
	if (best == nullptr)
		return -1;
	if (elem != nullptr)
		*elem = best;
	if (chain != nullptr)
		*chain = c;
	return 0;
}

int
keychain_elem_get_byid(const char *name, int name_len, uint8_t keyid, keychain_elem **elem,
    keychain **chain)
{
	mtx_guard g(&key_mtx);
	keychain *c = chain_find_locked(name, name_len);
	if (c == nullptr)
		return ENOENT;
	int i = elem_index_byid(c, keyid);
	if (i < 0)
		return ENOENT;
	if (elem != nullptr)
		*elem = &c->elems[i];
	if (chain != nullptr)
		*chain = c;
	return 0;
}

keychain_elem *
keychain_elem_time_next(keychain *chain, keychain_elem *elem)
{
	mtx_guard g(&key_mtx);
	keychain_elem *next = nullptr;
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++) {
		keychain_elem *e = &chain->elems[i];
		if (!chain->elem_used[i] || (elem != nullptr && start_of(e) <= start_of(elem)))
			continue;
		if (next == nullptr || start_of(e) < start_of(next))
			next = e;
	}
	return next;
}

uint32_t
keychain_tolerance(const keychain *chain)
{
	return chain->tolerance;
}

static void
chain_clear_locked(keychain *c)
{
	memset(c, 0, sizeof *c);
}

// Adds or replaces the element of a key id; start times stay distinct.
static int
elem_add_locked(keychain *c, const keychain_msg *m)
{
	if (m->kcm_keylen > sizeof m->kcm_key)
		return EINVAL;
	int slot = elem_index_byid(c, m->kcm_keyid);
	for (int i = 0; i < KEYCHAIN_MAXELEM; i++)
		if (c->elem_used[i] && i != slot && start_of(&c->elems[i]) == m->kcm_start)
			return EEXIST;
	if (slot < 0) {
		for (int i = 0; i < KEYCHAIN_MAXELEM && slot < 0; i++)
			if (!c->elem_used[i])
				slot = i;
		if (slot < 0)
			return ENOSPC;
	}
	keychain_elem *e = &c->elems[slot];
	memset(e, 0, sizeof *e);
	be32_put(&e->kce_start, m->kcm_start);
	e->kce_keyid = m->kcm_keyid;
	e->kce_keylen = m->kcm_keylen;
	memcpy(e->kce_key, m->kcm_key, m->kcm_keylen);
	c->elem_used[slot] = 1;
	return 0;
}

int
keychain_apply(const keychain_msg *m)
{
	mtx_guard g(&key_mtx);
	if (m->kcm_op == KEYCHAIN_FLUSH) {
		for (keychain &c : key_chains)
			chain_clear_locked(&c);
		return 0;
	}
	size_t len = strnlen(m->kcm_name, sizeof m->kcm_name);
	if (len == 0 || len > KEYCHAIN_NAMELEN)
		return EINVAL;
	keychain *c = chain_find_locked(m->kcm_name, int(len));
	switch (m->kcm_op) {
	case KEYCHAIN_ADD: {
		if (c != nullptr)
			return EEXIST;
		for (keychain &f : key_chains) {
			if (!f.used) {
				memcpy(f.name, m->kcm_name, len);
				f.tolerance = m->kcm_tolerance;
				f.used = 1;
				return 0;
			}
		}
		return ENOSPC;
	}
	case KEYCHAIN_DELETE:
		if (c == nullptr)
			return ENOENT;
		chain_clear_locked(c);
		return 0;
	case KEYCHAIN_UPDATE:
		if (c == nullptr)
			return ENOENT;
		c->tolerance = m->kcm_tolerance;
		return 0;
	case KEYCHAIN_ELEM_ADD:
		if (c == nullptr)
			return ENOENT;
		return elem_add_locked(c, m);
	case KEYCHAIN_ELEM_DELETE: {
		if (c == nullptr)
			return ENOENT;
		int i = elem_index_byid(c, m->kcm_keyid);
		if (i < 0)
			return ENOENT;
		memset(&c->elems[i], 0, sizeof c->elems[i]);
		c->elem_used[i] = 0;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel

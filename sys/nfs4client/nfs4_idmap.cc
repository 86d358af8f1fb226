// The identity map: two tables (users, groups), each with 37 buckets by id
// and 37 by name, a list by age and one shared/exclusive lock; misses go
// to the daemon through the upcall device, without a lock held, and the
// answer is kept, the table's oldest given up when it is full. What a
// lookup finds is copied out under the lock.

#include "nfs4client/nfs4_idmap.h"

#include <initializer_list>

#include "nfs4client/nfs4_prot.h"
#include "nfs4client/nfs4dev.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IDMAP, "idmap", "idmap");

namespace {

struct idmap_entry {
	idmap_msg id_info;
	tailq_entry<idmap_entry> id_entry_id;
	tailq_entry<idmap_entry> id_entry_name;
	tailq_entry<idmap_entry> id_entry_age;
};

using idq_id_t = tailq_head<idmap_entry, &idmap_entry::id_entry_id>;
using idq_name_t = tailq_head<idmap_entry, &idmap_entry::id_entry_name>;
using idq_age_t = tailq_head<idmap_entry, &idmap_entry::id_entry_age>;

struct idmap_hash {
	idq_name_t hash_name[IDMAP_HASH_SIZE];
	idq_id_t hash_id[IDMAP_HASH_SIZE];
	idq_age_t hash_age;	// oldest first
	int hash_count;
	sx hash_lock;
};

idmap_hash idmap_uid_hash, idmap_gid_hash;
bool idmap_ready;

idmap_hash *
table_of(uint32_t type)
{
	switch (type) {
	case IDMAP_TYPE_UID:
		return &idmap_uid_hash;
	case IDMAP_TYPE_GID:
		return &idmap_gid_hash;
	default:
		panic("lookup: bad type!");
	}
}

// Exchanges e (kind, id or name filled) with the daemon; e holds the answer.
int
idmap_upcall(idmap_entry *e)
{
	size_t len = sizeof(idmap_msg);
	int error = nfs4dev_call(NFS4DEV_TYPE_IDMAP, &e->id_info, sizeof(idmap_msg),
	    &e->id_info, &len);
	if (error != 0)
		return error;
	if (len != sizeof(idmap_msg))
		return EFAULT;
	return 0;
}

int
idmap_upcall_id(uint32_t type, uint32_t id, idmap_entry **out)
{
	if (type > IDMAP_TYPE_UID)
		panic("bad type");
	auto *e = static_cast<idmap_entry *>(malloc(sizeof(idmap_entry), M_IDMAP,
	    M_WAITOK | M_ZERO));
	e->id_info.id_type = type;
	e->id_info.id_id = id;
	if (int error = idmap_upcall(e); error != 0) {
		free(e, M_IDMAP);
		return error;
	}
	// The answer must be about what was asked.
	if (e->id_info.id_type != type || e->id_info.id_id != id ||
	    e->id_info.id_namelen > IDMAP_MAXNAMELEN) {
		free(e, M_IDMAP);
		return EFAULT;
	}
	*out = e;
	return 0;
}

int
idmap_upcall_name(uint32_t type, const char *name, int len, idmap_entry **out)
{
	if (type != IDMAP_TYPE_UID && type != IDMAP_TYPE_GID)
		return EINVAL;
	if (len <= 0 || len > IDMAP_MAXNAMELEN)
		return EFAULT;
	auto *e = static_cast<idmap_entry *>(malloc(sizeof(idmap_entry), M_IDMAP,
	    M_WAITOK | M_ZERO));
	e->id_info.id_type = type;
	e->id_info.id_namelen = uint32_t(len);
	bcopy(name, e->id_info.id_name, size_t(len));
	if (int error = idmap_upcall(e); error != 0) {
		free(e, M_IDMAP);
		return error;
	}
	// The answer is cached under the name asked: it must carry it.
	if (e->id_info.id_type != type || e->id_info.id_namelen != uint32_t(len) ||
	    bcmp(e->id_info.id_name, name, size_t(len)) != 0) {
		free(e, M_IDMAP);
		return EFAULT;
	}
	*out = e;
	return 0;
}

// Takes e off every list of its table and frees it; exclusive lock held.
void
idmap_drop_locked(idmap_hash *h, idmap_entry *e)
{
	h->hash_id[e->id_info.id_id % IDMAP_HASH_SIZE].remove(e);
	h->hash_name[idmap_hashf(e->id_info.id_name, int(e->id_info.id_namelen))].remove(e);
	h->hash_age.remove(e);
	h->hash_count--;
	free(e, M_IDMAP);
}

int
idmap_add(idmap_entry *e)
{
	if (e->id_info.id_namelen == 0) {
		printf("idmap_add: name of len 0\n");
		return EINVAL;
	}
	idmap_hash *h;
	if (e->id_info.id_type == IDMAP_TYPE_UID)
		h = &idmap_uid_hash;
	else if (e->id_info.id_type == IDMAP_TYPE_GID)
		h = &idmap_gid_hash;
	else
		panic("idmap add: bad type!");
	sx_xlock(&h->hash_lock);
	while (h->hash_count >= IDMAP_CACHE_MAX)
		idmap_drop_locked(h, h->hash_age.first());
	h->hash_id[e->id_info.id_id % IDMAP_HASH_SIZE].insert_tail(e);
	h->hash_name[idmap_hashf(e->id_info.id_name, int(e->id_info.id_namelen))]
	    .insert_tail(e);
	h->hash_age.insert_tail(e);
	h->hash_count++;
	sx_xunlock(&h->hash_lock);
	return 0;
}

void
copy_name(const idmap_entry *e, idmap_name *out)
{
	out->len = int(e->id_info.id_namelen);
	bcopy(e->id_info.id_name, out->bytes, size_t(out->len));
}

// Looks an id up; true with its name copied out.
bool
idmap_id_lookup(uint32_t type, uint32_t id, idmap_name *out)
{
	idmap_hash *h = table_of(type);
	sx_slock(&h->hash_lock);
	idmap_entry *e = h->hash_id[id % IDMAP_HASH_SIZE].first();
	for (; e != nullptr; e = idq_id_t::next(e))
		if (e->id_info.id_id == id)
			break;
	if (e != nullptr)
		copy_name(e, out);
	sx_sunlock(&h->hash_lock);
	return e != nullptr;
}

// Looks a name up; true with its id copied out.
bool
idmap_name_lookup(uint32_t type, const char *name, int len, uint32_t *id)
{
	idmap_hash *h = table_of(type);
	sx_slock(&h->hash_lock);
	idmap_entry *e = h->hash_name[idmap_hashf(name, len)].first();
	for (; e != nullptr; e = idq_name_t::next(e))
		if (e->id_info.id_namelen == uint32_t(len) &&
		    bcmp(e->id_info.id_name, name, size_t(len)) == 0)
			break;
	if (e != nullptr)
		*id = e->id_info.id_id;
	sx_sunlock(&h->hash_lock);
	return e != nullptr;
}

int
id_to_name(uint32_t type, uint32_t id, idmap_name *name)
{
	if (idmap_id_lookup(type, id, name))
		return 0;
	idmap_entry *e;
	if (int error = idmap_upcall_id(type, id, &e); error != 0)
		return error;
	// Copied before the table has it: from then on it may be given up.
	copy_name(e, name);
	if (idmap_add(e) != 0) {
		free(e, M_IDMAP);
		return EFAULT;
	}
	return 0;
}

int
name_to_id(uint32_t type, const char *name, int len, uint32_t *id)
{
	if (name == nullptr)
		return EFAULT;
	if (len <= 0 || len > IDMAP_MAXNAMELEN)
		return EINVAL;
	// A private copy: the caller's name may lie in a reply being parsed.
	char buf[IDMAP_MAXNAMELEN + 1];
	bcopy(name, buf, size_t(len));
	buf[len] = '\0';
	if (idmap_name_lookup(type, buf, len, id))
		return 0;
	idmap_entry *e;
	if (int error = idmap_upcall_name(type, buf, len, &e); error != 0)
		return error;
	const uint32_t answer = e->id_info.id_id;
	if (idmap_add(e) != 0) {
		free(e, M_IDMAP);
		return EFAULT;
	}
	*id = answer;
	return 0;
}

} // namespace

uint32_t
idmap_hashf(const char *name, int len)
{
	if (name == nullptr)
		panic("hashf: bad name");
	uint32_t h = 33554467u;
	for (int i = 0; i < len; i++)
		h = (h * 16777619u) ^ uint8_t(name[i]);
	return h % IDMAP_HASH_SIZE;
}

void
idmap_init()
{
	for (idmap_hash *h : { &idmap_uid_hash, &idmap_gid_hash }) {
		for (int i = 0; i < IDMAP_HASH_SIZE; i++) {
			h->hash_name[i].init();
			h->hash_id[i].init();
		}
		h->hash_age.init();
		h->hash_count = 0;
		if (!idmap_ready)
			sx_init(&h->hash_lock, h == &idmap_uid_hash ? "idmap uid hash table" :
			    "idmap gid hash table");
	}
	idmap_ready = true;
}

void
idmap_uninit()
{
	for (idmap_hash *h : { &idmap_uid_hash, &idmap_gid_hash }) {
		sx_xlock(&h->hash_lock);
		while (idmap_entry *e = h->hash_age.first())
			idmap_drop_locked(h, e);
		sx_xunlock(&h->hash_lock);
	}
}

int
idmap_cached(uint32_t type)
{
	idmap_hash *h = table_of(type);
	sx_slock(&h->hash_lock);
	int n = h->hash_count;
	sx_sunlock(&h->hash_lock);
	return n;
}

int
idmap_uid_to_name(uid_t uid, idmap_name *name)
{
	return id_to_name(IDMAP_TYPE_UID, uid, name);
}

int
idmap_gid_to_name(gid_t gid, idmap_name *name)
{
	return id_to_name(IDMAP_TYPE_GID, gid, name);
}

int
idmap_name_to_uid(const char *name, int len, uid_t *id)
{
	return name_to_id(IDMAP_TYPE_UID, name, len, id);
}

int
idmap_name_to_gid(const char *name, int len, gid_t *id)
{
	return name_to_id(IDMAP_TYPE_GID, name, len, id);
}

} // namespace kernel

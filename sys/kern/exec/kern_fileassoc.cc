// File-association tables: one hash table per mounted file system, whose
// file entries carry one datum per registered hook. Everything here runs
// serialised by Giant, like the rest of the file-system name space.

#include "sys/fileassoc.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

// Keeps per-mount tables of data that registered hooks attach to files or to a whole table. A
// hook's slot number indexes both the registry and the datum array in each table and file entry,
// so one number selects callbacks and data alike. A request finds the table by mount, turns the
// vnode or an id hint into a file id, hashes that to a bucket and ends in add_datum or
// clear_datum, where the callbacks run. Callers must register a hook and add the mount's table
// before file data can be stored.
fileassoc_hook fileassoc_hooks[FILEASSOC_NHOOKS];
int fileassoc_nhooks;
fileassoc_table_list fileassoc_tables;

namespace {

// More buckets than this only widen the mask: the hash has no more to give
// a table that large, and a request cannot pin unbounded memory.
constexpr size_t FILEASSOC_MAX_BUCKETS = 65536;

bool
slot_ok(int slot)
{
	return slot >= 0 && slot < FILEASSOC_NHOOKS;
}

// Linear walk of the table list; null means the mount has no table, which each caller turns into
// its own error.
fileassoc_table *
table_of(mount *mp)
{
	for (fileassoc_table *t = fileassoc_tables.first(); t != nullptr;
	    t = fileassoc_table_list::next(t))
		if (t->mp == mp)
			return t;
	return nullptr;
}

// The id of the file: the caller's, or the vnode's own file id.
uint64_t
file_id_of(vnode *vp, uint64_t id)
{
	// Zero stands for "no hint", so a caller cannot ask for file id 0 by passing it.
	if (id != 0)
		return id;
	thread *td = curthread;
	// The lock is taken here only if the vnode was not locked, and the same flag decides the
	// unlock below, so the caller gets the vnode back in the lock state it passed in.
	bool locked = VOP_ISLOCKED(vp, td) != 0;
	if (!locked)
		(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
	vattr va{};
	int error = VOP_GETATTR(vp, &va, td->td_ucred, td);
	if (!locked)
		(void)VOP_UNLOCK(vp, 0, td);
	return error == 0 ? uint64_t(va.va_fileid) : 0;
}

fileassoc_file *
find_in(fileassoc_table *t, uint64_t id)
{
	// Entries store 32 bits. Without this test id 0x100000005 would be cut to 5 and could match
	// another file's entry.
	if ((id >> 32) != 0)
		return nullptr;
	fileassoc_bucket &b = t->buckets[fileassoc_hash(id) & t->mask];
	for (fileassoc_file *f = b.first(); f != nullptr; f = fileassoc_bucket::next(f))
		if (f->id == uint32_t(id))
			return f;
	return nullptr;
}

// Clears one datum through its hook's clean-up; on error the datum stays.
int
clear_datum(fileassoc_data *d, int slot, int level)
{
	// An empty slot counts as success, which lets delete_entry and the table-wide loops visit
	// slots without checking them first.
	if (d->data == nullptr)
		return 0;
	fileassoc_cleanup_t cleanup = fileassoc_hooks[slot].cleanup;
	if (cleanup != nullptr) {
		// The clean-up runs while the entry still points at the datum. If it fails, pointer and
		// length are left alone and the caller can try again later.
		int error = cleanup(d->data, d->length, level);
		if (error != 0)
			return error;
	}
	d->data = nullptr;
	d->length = 0;
	return 0;
}

// Stores data through the hook's add callback, which may replace it.
int
add_datum(fileassoc_data *d, int slot, int level, void *data, size_t length)
{
	// A datum is not overwritten in place: the old one has to be cleared first, so that its
	// clean-up runs.
	if (d->data != nullptr)
		return EEXIST;
	fileassoc_add_t add = fileassoc_hooks[slot].add;
	if (add != nullptr) {
		// The caller keeps its data when the hook refuses it.
		void *given = data;
		void *old = nullptr;
		// The hook may change both data and length through the pointers; what they hold afterwards
		// is what gets stored. Through old it hands back a buffer to be freed with M_TEMP. On
		// failure old is freed only if it is not the caller's own buffer, since set_data frees its
		// copy itself after an error and would otherwise free it twice.
		int error = add(&data, &length, level, &old);
		if (old != nullptr && (error == 0 || old != given))
			free(old, M_TEMP);
		if (error != 0)
			return error;
	}
	d->data = data;
	d->length = length;
	return 0;
}

// Clears the slots in order, then unlinks and frees the entry. If a clean-up fails, the entry
// stays linked with its earlier slots already empty; a second call passes over those and resumes
// at the one that failed.
int
delete_entry(fileassoc_file *f)
{
	for (int s = 0; s < FILEASSOC_NHOOKS; s++) {
		int error = clear_datum(&f->hooks[s], s, FILEASSOC_LEVEL_FILE);
		if (error != 0)
			return error;
	}
	fileassoc_bucket::remove(f);
	free(f, M_TEMP);
	return 0;
}

} // namespace

// Mixes in the eight bytes of the id, lowest first. Callers mask the result to pick a bucket, so
// adding and finding must hash the same 64-bit value.
uint32_t
fileassoc_hash(uint64_t id)
{
	uint32_t h = 0x2000023;
	for (int i = 0; i < 8; i++) {
		h *= 0x01000193;
		h ^= uint32_t(id >> (8 * i)) & 0xff;
	}
	return h;
}

void
fileassoc_init()
{
	for (fileassoc_hook &h : fileassoc_hooks)
		h = fileassoc_hook{};
	fileassoc_nhooks = 0;
	fileassoc_tables.init();
}

// Returns the slot of the registered name, or -1. Free slots have a null name and are skipped
// before strcmp.
int
fileassoc_lookup_id(const char *name)
{
	for (int s = 0; s < FILEASSOC_NHOOKS; s++)
		if (fileassoc_hooks[s].name != nullptr && strcmp(fileassoc_hooks[s].name, name) == 0)
			return s;
	return -1;
}

// Takes the lowest free slot and returns it, or -1 for a null name, a duplicate or a full
// registry. The name pointer itself is kept, so the string must outlive the registration.
int
fileassoc_register(const char *name, fileassoc_cleanup_t cleanup, fileassoc_add_t add)
{
	if (name == nullptr || fileassoc_lookup_id(name) >= 0)
		return -1;
	for (int s = 0; s < FILEASSOC_NHOOKS; s++) {
		if (fileassoc_hooks[s].name != nullptr)
			continue;
		fileassoc_hooks[s] = fileassoc_hook{name, cleanup, add};
		fileassoc_nhooks++;
		return s;
	}
	return -1;
}

int
fileassoc_deregister(int slot)
{
	if (!slot_ok(slot))
		return EINVAL;
	// Deregistering a free slot succeeds but must not lower the count.
	if (fileassoc_hooks[slot].name != nullptr)
		fileassoc_nhooks--;
	fileassoc_hooks[slot] = fileassoc_hook{};
	return 0;
}

int
fileassoc_table_add(mount *mp, size_t buckets)
{
	if (table_of(mp) != nullptr)
		return EEXIST;
	size_t n = 1;
	// Rounds up to a power of two so that n - 1 works as a bit mask: 100 asked gives 128 buckets
	// and mask 127, 0 gives one bucket and mask 0, and 70000 stops at 65536.
	while (n < buckets && n < FILEASSOC_MAX_BUCKETS)
		n <<= 1;
	auto *t = static_cast<fileassoc_table *>(
	    malloc(sizeof(fileassoc_table), M_TEMP, M_WAITOK | M_ZERO));
	t->buckets = static_cast<fileassoc_bucket *>(
	    malloc(n * sizeof(fileassoc_bucket), M_TEMP, M_WAITOK | M_ZERO));
	for (size_t i = 0; i < n; i++)
		t->buckets[i].init();
	t->nbuckets_asked = buckets;
	t->mp = mp;
	t->mask = uint32_t(n - 1);
	fileassoc_tables.insert_head(t);
	return 0;
}

// Empties the buckets, then the table's own data, and only then unlinks and frees the table. A
// failing clean-up stops it midway: entries deleted so far are gone, but the table stays on the
// list and the call can be repeated.
int
fileassoc_table_delete(mount *mp)
{
	fileassoc_table *t = table_of(mp);
	if (t == nullptr)
		return EEXIST;
	// The mask is the last valid index, hence <=. Taking first() anew each time is needed because
	// delete_entry frees the entry just visited.
	for (uint32_t i = 0; i <= t->mask; i++)
		while (fileassoc_file *f = t->buckets[i].first()) {
			int error = delete_entry(f);
			if (error != 0)
				return error;
		}
	for (int s = 0; s < FILEASSOC_NHOOKS; s++) {
		int error = clear_datum(&t->hooks[s], s, FILEASSOC_LEVEL_TABLE);
		if (error != 0)
			return error;
	}
	fileassoc_table_list::remove(t);
	free(t->buckets, M_TEMP);
	free(t, M_TEMP);
	return 0;
}

// Clears one hook's datum in every file entry but keeps the entries and the table's own datum. The
// first clean-up error ends the walk.
int
fileassoc_table_clear(mount *mp, int slot)
{
	fileassoc_table *t = table_of(mp);
	if (t == nullptr || !slot_ok(slot))
		return t == nullptr ? EEXIST : EINVAL;
	for (uint32_t i = 0; i <= t->mask; i++)
		for (fileassoc_file *f = t->buckets[i].first(); f != nullptr;
		    f = fileassoc_bucket::next(f)) {
			int error = clear_datum(&f->hooks[slot], slot, FILEASSOC_LEVEL_FILE);
			if (error != 0)
				return error;
		}
	return 0;
}

int
fileassoc_table_run(mount *mp, int slot, fileassoc_run_t fn)
{
	fileassoc_table *t = table_of(mp);
	if (t == nullptr || !slot_ok(slot))
		return t == nullptr ? EEXIST : EINVAL;
	for (uint32_t i = 0; i <= t->mask; i++)
		for (fileassoc_file *f = t->buckets[i].first(); f != nullptr;
		    f = fileassoc_bucket::next(f)) {
			fileassoc_data &d = f->hooks[slot];
			if (d.data == nullptr)
				continue;
			// The callback must not delete the entry being visited, because the loop reads its
			// next link afterwards. A nonzero return ends the walk and is passed to the caller.
			int error = fn(d.data, d.length);
			if (error != 0)
				return error;
		}
	return 0;
}

int
fileassoc_tabledata_add(mount *mp, int slot, void *data, size_t length)
{
	fileassoc_table *t = table_of(mp);
	if (t == nullptr)
		return EFAULT;
	if (!slot_ok(slot))
		return EINVAL;
	return add_datum(&t->hooks[slot], slot, FILEASSOC_LEVEL_TABLE, data, length);
}

int
fileassoc_tabledata_clear(mount *mp, int slot)
{
	fileassoc_table *t = table_of(mp);
	if (t == nullptr)
		return EFAULT;
	if (!slot_ok(slot))
		return EINVAL;
	return clear_datum(&t->hooks[slot], slot, FILEASSOC_LEVEL_TABLE);
}

void *
fileassoc_tabledata_lookup(mount *mp, int slot, size_t *length)
{
	fileassoc_table *t = table_of(mp);
	*length = 0;
	// The length is zeroed before this test, so a null return for a missing table or bad slot
	// comes with length 0.
	if (t == nullptr || !slot_ok(slot))
		return nullptr;
	*length = t->hooks[slot].length;
	return t->hooks[slot].data;
}

fileassoc_file *
fileassoc_file_lookup(vnode *vp, uint64_t id)
{
	fileassoc_table *t = table_of(vp->v_mount);
	// Without a table the answer is known before the vnode has to be locked or asked for its
	// attributes.
	if (t == nullptr)
		return nullptr;
	return find_in(t, file_id_of(vp, id));
}

// Returns the existing entry for the id or inserts a zeroed one, so repeated calls do not create
// duplicates. Null means no table or an id over 32 bits.
fileassoc_file *
fileassoc_file_add(vnode *vp, uint64_t id)
{
	fileassoc_table *t = table_of(vp->v_mount);
	if (t == nullptr)
		return nullptr;
	id = file_id_of(vp, id);
	if (fileassoc_file *f = find_in(t, id))
		return f;
	// An id wider than an entry holds could never be found again.
	if ((id >> 32) != 0)
		return nullptr;
	auto *f = static_cast<fileassoc_file *>(
	    malloc(sizeof(fileassoc_file), M_TEMP, M_WAITOK | M_ZERO));
	f->id = uint32_t(id);
	t->buckets[fileassoc_hash(id) & t->mask].insert_head(f);
	return f;
}

int
fileassoc_file_delete(vnode *vp)
{
	fileassoc_file *f = fileassoc_file_lookup(vp, 0);
	if (f == nullptr)
		return ENOENT;
	return delete_entry(f);
}

void *
fileassoc_lookup_hint(vnode *vp, int slot, uint64_t id, size_t *length)
{
	*length = 0;
	if (!slot_ok(slot))
		return nullptr;
	fileassoc_file *f = fileassoc_file_lookup(vp, id);
	if (f == nullptr)
		return nullptr;
	*length = f->hooks[slot].length;
	return f->hooks[slot].data;
}

void *
fileassoc_lookup(vnode *vp, int slot, size_t *length)
{
	return fileassoc_lookup_hint(vp, slot, 0, length);
}

int
fileassoc_add_hint(vnode *vp, int slot, uint64_t id, void *data, size_t length)
{
	if (!slot_ok(slot))
		return EINVAL;
	fileassoc_file *f = fileassoc_file_add(vp, id);
	// Both reasons for a null entry, no table on the mount and an id that is too wide, are
	// reported as ENOTDIR.
	if (f == nullptr)
		return ENOTDIR;
	return add_datum(&f->hooks[slot], slot, FILEASSOC_LEVEL_FILE, data, length);
}

int
fileassoc_add(vnode *vp, int slot, void *data, size_t length)
{
	return fileassoc_add_hint(vp, slot, 0, data, length);
}

int
fileassoc_clear(vnode *vp, int slot)
{
	if (!slot_ok(slot))
		return EINVAL;
	fileassoc_file *f = fileassoc_file_lookup(vp, 0);
	// clear_datum would report success for an empty slot; this test makes clearing nothing an
	// ENOENT for the caller.
	if (f == nullptr || f->hooks[slot].data == nullptr)
		return ENOENT;
	return clear_datum(&f->hooks[slot], slot, FILEASSOC_LEVEL_FILE);
}

} // namespace kernel

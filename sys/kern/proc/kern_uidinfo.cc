// Per-user records: the process count and socket-buffer space of each uid
// in use, found through one hash table.

#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/resource.h"
#include "sys/systm.h"

namespace kernel {

// Hands out reference-counted records, created on the first uifind of a uid and destroyed with the
// last reference. uihashinit must run before the first uifind. uifind returns the record with a
// reference already taken, which the caller gives back through uifree. The hash mutex guards the
// chains and each record's pool mutex its counts; where both are held, the hash mutex comes first.
MALLOC_DEFINE(M_UIDINFO, "uidinfo", "uidinfo structures");

namespace {

using uihashhead = list_head<uidinfo, &uidinfo::ui_hash>;
uihashhead *uihashtbl;
u_long uihash;
mtx uihashtbl_mtx;

uihashhead &
uihashchain(uid_t uid)
{
	// uihash is a mask that hashinit sets to the table size less one: with 32 chains it is 31, and
	// uid 1000 lands in chain 8.
	return uihashtbl[uid & uihash];
}

uidinfo *
uilookup(uid_t uid)
{
	uihashhead &h = uihashchain(uid);
	for (uidinfo *uip = h.first(); uip != nullptr; uip = h.next(uip))
		if (uip->ui_uid == uid)
			return uip;
	return nullptr;
}

} // namespace

void
uihashinit()
{
	if (uihashtbl != nullptr)
		return;
	uihashtbl = reinterpret_cast<uihashhead *>(hashinit(maxproc / 16, M_UIDINFO, &uihash));
	mtx_init(&uihashtbl_mtx, "uidinfo hash", nullptr, MTX_DEF);
}

uidinfo *
uifind(uid_t uid)
{
	mtx_lock(&uihashtbl_mtx);
	uidinfo *uip = uilookup(uid);
	if (uip == nullptr) {
		mtx_unlock(&uihashtbl_mtx);
		auto *fresh = static_cast<uidinfo *>(malloc(sizeof(uidinfo), M_UIDINFO,
		    M_WAITOK | M_ZERO));
		mtx_lock(&uihashtbl_mtx);
		// Another thread may have inserted one while we slept.
		if ((uip = uilookup(uid)) != nullptr) {
			free(fresh, M_UIDINFO);
		} else {
			uip = fresh;
			uip->ui_mtxp = mtx_pool_alloc(mtxpool_sleep);
			uip->ui_uid = uid;
			uihashchain(uid).insert_head(uip);
		}
	}
	// Taken under the hash mutex, so uifree cannot remove the record between lookup and reference.
	// A new, zeroed record goes from 0 to 1.
	uihold(uip);
	mtx_unlock(&uihashtbl_mtx);
	return uip;
}

void
uihold(uidinfo *uip)
{
	mtx_lock(uip->ui_mtxp);
	uip->ui_ref++;
	mtx_unlock(uip->ui_mtxp);
}

void
uifree(uidinfo *uip)
{
	mtx_lock(uip->ui_mtxp);
	if (--uip->ui_ref != 0) {
		mtx_unlock(uip->ui_mtxp);
		return;
	}
	// The last reference: retake in hash-then-record order and look again.
	uip->ui_ref++;
	mtx_unlock(uip->ui_mtxp);
	mtx_lock(&uihashtbl_mtx);
	mtx_lock(uip->ui_mtxp);
	// If uifind took a reference in the gap, 1 has become 2 and this leaves 1, so the record
	// stays.
	if (--uip->ui_ref == 0) {
		uihashhead::remove(uip);
		mtx_unlock(&uihashtbl_mtx);
		if (uip->ui_sbsize != 0)
			printf("freeing uidinfo: uid = %d, sbsize = %jd\n", uip->ui_uid,
			    intmax_t(uip->ui_sbsize));
		if (uip->ui_proccnt != 0)
			printf("freeing uidinfo: uid = %d, proccnt = %ld\n", uip->ui_uid,
			    uip->ui_proccnt);
		mtx_unlock(uip->ui_mtxp);
		free(uip, M_UIDINFO);
		return;
	}
	mtx_unlock(uip->ui_mtxp);
	mtx_unlock(&uihashtbl_mtx);
}

int
chgproccnt(uidinfo *uip, int diff, rlim_t max)
{
	mtx_lock(uip->ui_mtxp);
	// A max of 0 means no limit here, and a decrease is never refused.
	if (diff > 0 && max != 0 && uip->ui_proccnt + diff > max) {
		mtx_unlock(uip->ui_mtxp);
		return 0;
	}
	uip->ui_proccnt += diff;
	if (uip->ui_proccnt < 0)
		printf("negative proccnt for uid = %d\n", uip->ui_uid);
	mtx_unlock(uip->ui_mtxp);
	return 1;
}

int
chgsbsize(uidinfo *uip, u_int *hiwat, u_int to, rlim_t max)
{
	mtx_lock(uip->ui_mtxp);
	// Widened to 64 bits so that a shrink does not wrap: 1000 held and 400 cut to 100 gives 700.
	// Only growth is tested against max.
	int64_t nsb = uip->ui_sbsize + int64_t(to) - int64_t(*hiwat);
	if (to > *hiwat && nsb > max) {
		mtx_unlock(uip->ui_mtxp);
		return 0;
	}
	uip->ui_sbsize = nsb;
	*hiwat = to;
	if (uip->ui_sbsize < 0)
		printf("negative sbsize for uid = %d\n", uip->ui_uid);
	mtx_unlock(uip->ui_mtxp);
	return 1;
}

} // namespace kernel

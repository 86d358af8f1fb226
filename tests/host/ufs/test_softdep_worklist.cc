// Soft-updates records and the work list: the list primitives and their
// fatal checks, the work tail, the order and dispatch of work items, the
// three lookups, the drains of unmount, the summary recomputed at mount,
// the help a throttled writer gives, and the flush process.

#include "softdep_fixture.h"

#include <cstring>
#include <functional>

#include "sys/callout.h"
#include "sys/synch.h"

namespace kernel {
namespace {

// The tests drive the soft-updates work list of a mounted volume. Records from fixture helpers are
// queued, then handled one at a time by process_worklist_item or in bulk by
// softdep_process_worklist, and softdep_seen holds what the handlers saw, in order. The list and
// its counters, reached through sd(), are shared state under lk: the list primitives and
// process_worklist_item run with lk held, while queue, softdep_process_worklist, softdep_waitidle
// and softdep_flushfiles are called without it. Fatal checks are caught with panic_of, and the
// test then puts right whatever the interrupted call left behind.
TEST_F(SoftdepTest, ListsLinkAtTheHeadAndRefuseWhatIsAlreadyLinkedOrNot)
{
	freefrag *a = new_freefrag(1), *b = new_freefrag(2), *c = new_freefrag(3);
	workhead head = nullptr;
	mtx_lock(&lk);
	worklist_insert(&head, &a->ff_list);
	worklist_insert(&head, &b->ff_list);
	worklist_insert(&head, &c->ff_list);
	EXPECT_EQ(head, &c->ff_list);
	EXPECT_EQ(head->wk_next, &b->ff_list);
	worklist_remove(&b->ff_list);
	EXPECT_EQ(head->wk_next, &a->ff_list);
	// wk_prev holds the address of the pointer that leads to the record, not the record before it.
	// With b gone from c, b, a, that pointer is c's wk_next.
	EXPECT_EQ(a->ff_list.wk_prev, &c->ff_list.wk_next);
	EXPECT_EQ(b->ff_list.wk_state & ON_WORKLIST, 0);
	mtx_unlock(&lk);

	// The cases rely on a and c being linked and b being off the list. Each check has to fire
	// before anything changes, since the later cases and the cleanup use the same three records.
	struct {
		const char *message;
		std::function<void()> fn;
	} cases[] = {
		{"worklist_insert: already on list", [&] { worklist_insert(&head, &a->ff_list); }},
		{"worklist_remove: not on list", [&] { worklist_remove(&b->ff_list); }},
		{"add_to_worklist: already on list", [&] { add_to_worklist(&c->ff_list); }},
		{"workitem_free: still on list", [&] { workitem_free(&a->ff_list, D_FREEFRAG); }},
		{"workitem_free: type mismatch", [&] { workitem_free(&b->ff_list, D_FREEFILE); }},
	};
	for (auto &k : cases) {
		mtx_lock(&lk);
		EXPECT_EQ(panic_of(k.fn), k.message);
		// A panic can leave lk held or released, so ownership is tested before unlocking.
		if (mtx_owned(&lk))
			mtx_unlock(&lk);
	}
	mtx_guard g(&lk);
	// Still 3: unlinking b does not lower the count of live records, and neither do the two
	// refused frees.
	EXPECT_EQ(sd()->sd_deps, 3);
	worklist_remove(&a->ff_list);
	worklist_remove(&c->ff_list);
	EXPECT_EQ(head, nullptr);
	workitem_free(&a->ff_list, D_FREEFRAG);
	workitem_free(&b->ff_list, D_FREEFRAG);
	workitem_free(&c->ff_list, D_FREEFRAG);
	EXPECT_EQ(sd()->sd_accdeps, 3) << "the total only grows";
}

TEST_F(SoftdepTest, WorkItemsRunInArrivalOrderThroughTheirHandlers)
{
	queue(&new_freefrag(5)->ff_list);
	queue(&new_freefile(6)->fx_list);
	queue(&new_dirrem(UFS_ROOTINO)->dm_list);
	queue(&new_freefrag(7)->ff_list);
	EXPECT_EQ(sd()->sd_on_worklist, 4);
	// The result is the number of items handled.
	EXPECT_EQ(softdep_process_worklist(mp, 1), 4);
	std::vector<std::string> want = {"freefrag 5", "freefile 6", "dirrem 2", "freefrag 7"};
	EXPECT_EQ(softdep_seen, want) << "a blocking pass hands removals no vnode";
	EXPECT_EQ(sd()->sd_worklist, nullptr);
	// The tail has to be cleared along with the head, or the next append would link behind a
	// record already freed.
	EXPECT_EQ(sd()->sd_worklist_tail, nullptr);
	EXPECT_EQ(sd()->sd_deps, 0);
	EXPECT_EQ(softdep_process_worklist(mp, 1), 0) << "an empty list does nothing";
}

TEST_F(SoftdepTest, TheWorkTailFollowsTheLastItem)
{
	// Removing the only item leaves no tail; removing the tail of a
	// longer list makes the one before it the tail.
	freefrag *a = new_freefrag(1);
	queue(&a->ff_list);
	mtx_lock(&lk);
	EXPECT_EQ(sd()->sd_worklist_tail, &a->ff_list);
	// The answer is 1 when an item was handled and -1 when there was none the call could take.
	EXPECT_EQ(process_worklist_item(mp, 0), 1);
	EXPECT_EQ(sd()->sd_worklist_tail, nullptr);
	EXPECT_EQ(process_worklist_item(mp, 0), -1);
	mtx_unlock(&lk);

	freefrag *b = new_freefrag(2), *c = new_freefrag(3), *d = new_freefrag(4);
	queue(&b->ff_list);
	queue(&c->ff_list);
	queue(&d->ff_list);
	mtx_lock(&lk);
	// With b and c marked as in hand, the only candidate is d, which is also the tail. Taking it
	// forces the tail back to c rather than to null.
	b->ff_list.wk_state |= BEING_PROCESSED;
	c->ff_list.wk_state |= BEING_PROCESSED;
	EXPECT_EQ(process_worklist_item(mp, 0), 1) << "items in hand are skipped";
	EXPECT_EQ(sd()->sd_worklist_tail, &c->ff_list);
	// Two items are still queued, but both are marked, so this counts as nothing to do.
	EXPECT_EQ(process_worklist_item(mp, 0), -1);
	b->ff_list.wk_state &= ~BEING_PROCESSED;
	c->ff_list.wk_state &= ~BEING_PROCESSED;
	mtx_unlock(&lk);
	freefrag *e = new_freefrag(5);
	queue(&e->ff_list);
	EXPECT_EQ(c->ff_list.wk_next, &e->ff_list) << "appending goes after the new tail";
	EXPECT_EQ(softdep_process_worklist(mp, 1), 3);
	// Items 1 and 4 went in the single steps above; the drain then takes 2, 3 and 5 in list order.
	std::vector<std::string> want = {"freefrag 1", "freefrag 4", "freefrag 2", "freefrag 3",
		"freefrag 5"};
	EXPECT_EQ(softdep_seen, want);
}

TEST_F(SoftdepTest, NonBlockingPassesTakeRemovalsOnlyWithTheirVnode)
{
	queue(&new_dirrem(UFS_ROOTINO)->dm_list);
	mtx_lock(&lk);
	// With LK_NOWAIT the handler of a removal is given the vnode, which the log shows as the
	// suffix " vnode". The blocking pass in the earlier test logs plain "dirrem 2".
	EXPECT_EQ(process_worklist_item(mp, LK_NOWAIT), 1);
	mtx_unlock(&lk);
	std::vector<std::string> want = {"dirrem 2 vnode"};
	EXPECT_EQ(softdep_seen, want);
	EXPECT_EQ(sd()->sd_on_worklist_inprogress, 0);
}

TEST_F(SoftdepTest, ASnapshotCopierNeverDoesWorkItems)
{
	queue(&new_freefrag(1)->ff_list);
	mtx_lock(&lk);
	// The flag is on the calling thread, not on the item: the same item is refused here and
	// handled below once the flag is cleared.
	td->td_pflags |= THREAD_COW_ACTIVE;
	EXPECT_EQ(process_worklist_item(mp, 0), -1);
	td->td_pflags &= ~THREAD_COW_ACTIVE;
	mtx_unlock(&lk);
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
}

TEST_F(SoftdepTest, AWorkItemOfAnotherTypeOrWithoutHandlerIsFatal)
{
	struct {
		int type;
		const char *message;
	} cases[] = {
		{D_BMSAFEMAP, "softdep_process_worklist: Unknown type bmsafemap"},
		{D_FREEBLKS, "softdep_process_worklist: Unknown type freeblks"},
	};
	// One case has a type the dispatch does not know, the other a known type whose handler is
	// missing. Both must end in the same panic instead of a call through a null pointer.
	softdep_work.freeblocks = nullptr;	// an empty slot
	for (auto &k : cases) {
		// Both types get memory the size of a freeblks; the test itself touches only the worklist
		// header at its start.
		auto *wk = static_cast<worklist *>(malloc(sizeof(freeblks), memtype[k.type],
		    M_WAITOK | M_ZERO));
		workitem_alloc(wk, k.type, mp);
		queue(wk);
		mtx_lock(&lk);
		EXPECT_EQ(panic_of([&] { (void)process_worklist_item(mp, 0); }), k.message);
		// The panic cuts the item short after its secondary write has begun, so the test ends that
		// write itself.
		vn_finished_secondary_write(mp);
		if (!mtx_owned(&lk))
			mtx_lock(&lk);
		// No worklist_remove is needed: the item was already off the list when the panic came,
		// otherwise workitem_free would panic too.
		workitem_free(wk, k.type);
		mtx_unlock(&lk);
	}
}

TEST(SoftdepNames, TypeCodesPrintTheirRecordNames)
{
	// The position in this table is the type code, so a new type needs its name at the matching
	// place; the loop runs to D_LAST and would otherwise read past the end.
	const char *names[] = {"pagedep", "inodedep", "newblk", "bmsafemap", "allocdirect",
		"indirdep", "allocindir", "freefrag", "freeblks", "freefile", "diradd", "mkdir",
		"dirrem", "newdirblk"};
	for (int i = 0; i <= D_LAST; i++)
		EXPECT_STREQ(TYPENAME(i), names[i]) << i;
	EXPECT_STREQ(TYPENAME(14), "???");
	EXPECT_STREQ(TYPENAME(-1), "???");
	EXPECT_STREQ(TYPENAME(0xffff), "???");
}

TEST_F(SoftdepTest, LookupsFindMakeOrAnswerAbsent)
{
	mtx_guard g(&lk);
	int before = num_inodedep;
	// A pointer that is not null shows that a miss stores null instead of leaving the caller's
	// variable alone.
	inodedep *id = reinterpret_cast<inodedep *>(1);
	EXPECT_EQ(inodedep_lookup(mp, 77, 0, &id), 0);
	EXPECT_EQ(id, nullptr);
	// Finding a record answers 1, making one answers 0. A 0 therefore does not mean failure here;
	// the pointer tells the two apart.
	EXPECT_EQ(inodedep_lookup(mp, 77, CREATE_IF_MISSING, &id), 0);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(num_inodedep, before + 1);
	EXPECT_EQ(id->id_list.wk_state, ALL_DONE);
	EXPECT_EQ(id->id_list.wk_type, D_INODEDEP);
	EXPECT_EQ(id->id_ino, 77u);
	EXPECT_EQ(id->id_savedsize, -1);
	EXPECT_EQ(id->id_savedextsize, -1);
	// An empty tail queue points its last link at its own first pointer, so the first append needs
	// no special case.
	EXPECT_EQ(id->id_inoupdt.tqh_last, &id->id_inoupdt.tqh_first);
	inodedep *again;
	EXPECT_EQ(inodedep_lookup(mp, 77, CREATE_IF_MISSING, &again), 1);
	EXPECT_EQ(again, id);
	inodedep *other;
	// inodedep_hash is a mask, one less than the number of buckets. With a mask of 1023, 77 + 1024
	// = 1101 has the same low bits as 77 and lands in its bucket, so the lookup must compare the
	// inode number as well.
	EXPECT_EQ(inodedep_lookup(mp, 77 + uint32_t(inodedep_hash) + 1, CREATE_IF_MISSING, &other),
	    0) << "a neighbour in the same bucket is another record";
	EXPECT_NE(other, id);

	// A pagedep on no buffer list answers 0 so the caller links it.
	vnode *rootvp = rootvnode;
	pagedep *pd;
	EXPECT_EQ(pagedep_lookup(VTOI(rootvp), 3, CREATE_IF_MISSING, &pd), 0);
	ASSERT_NE(pd, nullptr);
	pagedep *pd2;
	EXPECT_EQ(pagedep_lookup(VTOI(rootvp), 3, CREATE_IF_MISSING, &pd2), 0);
	EXPECT_EQ(pd2, pd);
	// Without CREATE_IF_MISSING a record that exists answers 1 even while it is on no list.
	EXPECT_EQ(pagedep_lookup(VTOI(rootvp), 3, 0, &pd2), 1);
	workhead bufdeps = nullptr;
	worklist_insert(&bufdeps, &pd->pd_list);
	EXPECT_EQ(pagedep_lookup(VTOI(rootvp), 3, CREATE_IF_MISSING, &pd2), 1);
	EXPECT_EQ(pagedep_lookup(VTOI(rootvp), 4, 0, &pd2), 0);
	EXPECT_EQ(pd2, nullptr);

	newblk *nb;
	EXPECT_EQ(newblk_lookup(fs(), 1234, CREATE_IF_MISSING, &nb), 0);
	EXPECT_EQ(nb->nb_newblkno, 1234);
	EXPECT_EQ(nb->nb_state, 0);
	newblk *nb2;
	EXPECT_EQ(newblk_lookup(fs(), 1234, 0, &nb2), 1);
	EXPECT_EQ(nb2, nb);
	// The three are two inodedeps and one pagedep.
	EXPECT_EQ(sd()->sd_deps, 3) << "newblk records are not counted";

	// Out of the tables again, as their owners will do.
	*nb->nb_hash.le_prev = nb->nb_hash.le_next;
	// le_prev is the address of the pointer leading here, so a first and a middle entry unlink
	// alike; only the next entry may be absent.
	if (nb->nb_hash.le_next)
		nb->nb_hash.le_next->nb_hash.le_prev = nb->nb_hash.le_prev;
	free(nb, M_NEWBLK);
	worklist_remove(&pd->pd_list);
	*pd->pd_hash.le_prev = pd->pd_hash.le_next;
	if (pd->pd_hash.le_next)
		pd->pd_hash.le_next->pd_hash.le_prev = pd->pd_hash.le_prev;
	workitem_free(&pd->pd_list, D_PAGEDEP);
	for (inodedep *x : {id, other}) {
		*x->id_hash.le_prev = x->id_hash.le_next;
		if (x->id_hash.le_next)
			x->id_hash.le_next->id_hash.le_prev = x->id_hash.le_prev;
		// Unhooking by hand bypasses the normal release, so the count has to be lowered here too.
		num_inodedep -= 1;
		workitem_free(&x->id_list, D_INODEDEP);
	}
	EXPECT_EQ(inodedep_lookup(mp, 77, 0, &id), 0);
}

// Frees the record it is given under the soft-updates lock, from a timer.
worklist *late_record;
void
free_late_record(void *)
{
	// The timer takes lk itself, so the record can go only while the waiter has released the lock
	// in its sleep.
	mtx_guard g(&lk);
	workitem_free(late_record, D_FREEFRAG);
}

TEST_F(SoftdepTest, WaitIdleGivesTenSleepsEvenToRecordsThatGoInTheLast)
{
	EXPECT_EQ(softdep_waitidle(mp), 0) << "no records, no wait";
	// The waiter sleeps one tick at a time; the record goes during its
	// ninth sleep, then during its tenth.
	struct {
		int ticks;
		int error;
	} cases[] = {{9, 0}, {10, EBUSY}};
	for (auto &k : cases) {
		late_record = &new_freefrag(1)->ff_list;
		host_console_clear();
		(void)timeout(free_late_record, nullptr, k.ticks);
		// After its tenth sleep the waiter gives up without counting again. At 9 ticks one more
		// look finds no records and gives 0; at 10 the result is EBUSY although sd_deps is already
		// 0.
		EXPECT_EQ(softdep_waitidle(mp), k.error) << k.ticks;
		EXPECT_EQ(sd()->sd_deps, 0);
		EXPECT_EQ(sd()->sd_req, 0);
		EXPECT_EQ(strstr(host_console_text(), "softdep_waitidle: Failed to flush worklist for") !=
		    nullptr, k.error != 0) << host_console_text();
	}
}

TEST_F(SoftdepTest, WaitIdleWithWorkStillQueuedIsFatal)
{
	freefrag *ff = new_freefrag(1);
	queue(&ff->ff_list);
	EXPECT_EQ(panic_of([&] { (void)softdep_waitidle(mp); }),
	    "softdep_waitidle: work added after flush.");
	if (mtx_owned(&lk))
		mtx_unlock(&lk);
	// Both ordinary returns of softdep_waitidle leave sd_req at 0; the panic skipped that step.
	sd()->sd_req = 0;
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
}

TEST_F(SoftdepTest, FlushFilesDrainsTheWorkListAndWaitsForTheRecords)
{
	for (uint32_t i = 10; i < 15; i++)
		queue(&new_freefile(i)->fx_list);
	// A vnode still in use stops the flush before any work is done.
	EXPECT_EQ(softdep_flushfiles(mp, 0, td), EBUSY);
	EXPECT_EQ(sd()->sd_on_worklist, 5);
	vrele(rootvnode);
	rootvnode = nullptr;
	EXPECT_EQ(softdep_flushfiles(mp, 0, td), 0);
	EXPECT_EQ(softdep_seen.size(), 5u);
	EXPECT_EQ(sd()->sd_on_worklist, 0);
	// Starting from -1 proves that the count is written even when there is nothing to flush.
	int count = -1;
	EXPECT_EQ(softdep_flushworklist(mp, &count, td), 0);
	EXPECT_EQ(count, 0);
}

TEST_F(SoftdepTest, MoveDependenciesKeepsTheOrderAndRefusesAFullTarget)
{
	buf a{}, b{};
	freefrag *x = new_freefrag(1), *y = new_freefrag(2);
	{
		mtx_guard g(&lk);
		// Insertion is at the head, so y goes in first to give the order x, y.
		worklist_insert(reinterpret_cast<workhead *>(&a.b_dep), &y->ff_list);
		worklist_insert(reinterpret_cast<workhead *>(&a.b_dep), &x->ff_list);
	}
	softdep_move_dependencies(&a, &b);
	EXPECT_EQ(a.b_dep, nullptr);
	ASSERT_EQ(b.b_dep, &x->ff_list);
	EXPECT_EQ(x->ff_list.wk_next, &y->ff_list);
	EXPECT_EQ(y->ff_list.wk_prev, &x->ff_list.wk_next);
	// The source is empty by now, so it is the occupied target alone that sets off the panic.
	EXPECT_EQ(panic_of([&] { softdep_move_dependencies(&a, &b); }),
	    "softdep_move_dependencies: need merge code");
	mtx_guard g(&lk);
	worklist_remove(&x->ff_list);
	worklist_remove(&y->ff_list);
	workitem_free(&x->ff_list, D_FREEFRAG);
	workitem_free(&y->ff_list, D_FREEFRAG);
}

TEST_F(SoftdepTest, AThrottledWriterHelpsWhenMuchWorkIsQueued)
{
	int saved_max = max_softdeps;
	max_softdeps = 10;	// more than one queued item means help
	for (uint32_t i = 1; i <= 3; i++)
		queue(&new_freefrag(i)->ff_list);
	int pushed = stat_worklist_push;
	mtx_lock(&lk);
	td->td_pflags |= THREAD_NO_WRITE_THROTTLE;
	EXPECT_EQ(request_cleanup(mp, CLEAN_INODES), 0) << "the daemons never wait";
	td->td_pflags &= ~THREAD_NO_WRITE_THROTTLE;
	// One call handles two of the three items and comes back with lk held; the drain at the end
	// finds the one left over.
	EXPECT_EQ(request_cleanup(mp, CLEAN_INODES), 1);
	mtx_unlock(&lk);
	EXPECT_EQ(stat_worklist_push, pushed + 2);
	EXPECT_EQ(softdep_seen.size(), 2u) << "two items done by the writer";
	EXPECT_EQ(td->td_pflags & THREAD_IN_SOFTDEP, 0);
	max_softdeps = saved_max;
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
}

TEST_F(SoftdepTest, SummaryIsRecomputedOnlyForAnUncleanVolumeWhenAsked)
{
	cg_summary64 good = fs()->fs_totals;
	int saved = compute_summary_at_mount;
	struct {
		int compute;
		int8_t clean;
		bool recomputed;
	} cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}};
	for (auto &k : cases) {
		compute_summary_at_mount = k.compute;
		int8_t clean = fs()->fs_clean_flag;
		fs()->fs_clean_flag = k.clean;
		// The totals are made wrong on purpose: a recomputation brings cs_nbfree back to the true
		// value and cs_numclusters to 0, while a skipped one leaves +5 and 3.
		fs()->fs_totals.cs_nbfree = good.cs_nbfree + 5;
		fs()->fs_totals.cs_numclusters = 3;
		host_console_clear();
		EXPECT_EQ(softdep_mount(devvp, mp, fs(), td->td_ucred), 0);
		fs()->fs_clean_flag = clean;
		EXPECT_EQ(strstr(host_console_text(), "superblock summary recomputed") != nullptr,
		    k.recomputed) << host_console_text();
		EXPECT_EQ(fs()->fs_totals.cs_nbfree, good.cs_nbfree + (k.recomputed ? 0 : 5));
		EXPECT_EQ(fs()->fs_totals.cs_numclusters, k.recomputed ? 0 : 3);
	}
	fs()->fs_totals = good;
	compute_summary_at_mount = saved;
	EXPECT_NE(mp->mnt_flag & MNT_SOFTDEP, 0);
	EXPECT_EQ(mp->mnt_flag & MNT_ASYNC, 0);
}

TEST_F(SoftdepTest, ADamagedGroupRefusesTheRecomputationWithALogLine)
{
	superblock *f = fs();
	// Damaging the last group lets any groups before it be read and summed first. Unchanged totals
	// then show that a partial sum never reaches the superblock.
	int32_t last = f->fs_cg_count - 1;
	buf *bp;
	ASSERT_EQ(bread(devvp, frag_to_sector(f, cg_header_frag(f, last)), f->fs_cg_size, nullptr,
	    &bp), 0);
	reinterpret_cast<cylgroup *>(bp->b_data)->cg_magic_number ^= 0x5a5a;
	bp->b_flags |= B_INVAL | B_NOCACHE;	// the damage stays on the disk only
	int64_t off = frag_to_sector(f, cg_header_frag(f, last)) * DEV_BSIZE +
	    int64_t(offsetof(cylgroup, cg_magic_number));
	brelse(bp);
	// Flipping the same bits twice restores the byte, which the last line of the test relies on.
	disk.image[size_t(off)] ^= 0x5a;
	cg_summary64 before = f->fs_totals;
	int saved = compute_summary_at_mount;
	compute_summary_at_mount = 1;
	int8_t clean = f->fs_clean_flag;
	f->fs_clean_flag = 0;
	host_console_clear();
	EXPECT_EQ(softdep_mount(devvp, mp, f, td->td_ucred), EIO);
	EXPECT_NE(strstr(host_console_text(), "bad header"), nullptr) << host_console_text();
	EXPECT_EQ(memcmp(&before, &f->fs_totals, sizeof(before)), 0) << "totals unchanged";
	f->fs_clean_flag = clean;
	compute_summary_at_mount = saved;
	disk.image[size_t(off)] ^= 0x5a;
}

TEST_F(SoftdepTest, TheFlushProcessRunsTheWorkListsOfSoftUpdatesMountsOnly)
{
	static const kproc_desc kp = {"softdepflush", softdep_flush, &softdepproc};
	// The process may already be running from an earlier test, and it is started only once.
	if (softdepproc == nullptr)
		kproc_start(&kp);
	ASSERT_NE(softdepproc, nullptr);
	queue(&new_freefrag(1)->ff_list);
	queue(&new_freefile(2)->fx_list);
	host_run_threads();
	std::vector<std::string> want = {"freefrag 1", "freefile 2"};
	EXPECT_EQ(softdep_seen, want);
	EXPECT_EQ(sd()->sd_on_worklist, 0);

	mp->mnt_flag &= ~MNT_SOFTDEP;
	queue(&new_freefrag(3)->ff_list);
	host_run_threads();
	EXPECT_EQ(softdep_seen.size(), 2u) << "a mount without soft updates is skipped";
	mp->mnt_flag |= MNT_SOFTDEP;
	// Setting the mount flag again wakes nobody, so item 3 stays queued until the request below.
	host_run_threads();
	EXPECT_EQ(softdep_seen.size(), 2u) << "the process sleeps until asked or a second passes";
	mtx_lock(&lk);
	(void)softdep_speedup();
	EXPECT_EQ(req_pending, 1);
	mtx_unlock(&lk);
	host_run_threads();
	EXPECT_EQ(softdep_seen.size(), 3u);
	// The process clears the request once it has served it; a request left standing would look
	// like new work.
	EXPECT_EQ(req_pending, 0);
}

} // namespace
} // namespace kernel

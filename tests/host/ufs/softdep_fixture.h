/*
 * Mounts ufs2.img writable for each test, sets up its soft-updates state and swaps three handlers
 * in the global softdep_work for ones that log to softdep_seen. A test makes records with the new_
 * helpers and passes them to queue(); when the worklist is processed, the recorders log and free
 * them. The mutex lk is held around list changes and frees, but not around the M_WAITOK
 * allocations, which may sleep.
 */
#pragma once
// A read-write UFS2 volume with soft-updates state set up on its mount,
// and work items whose handlers only record that they ran.

#include "ufs_fixture.h"

#include <string>
#include <vector>

#include "machine/host_sched.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

// What the recording handlers saw, in order: type name and inode.
inline std::vector<std::string> softdep_seen;

inline void
record_freefrag(freefrag *ff)
{
	softdep_seen.push_back("freefrag " + std::to_string(ff->ff_inum));
	mtx_guard g(&lk);
	workitem_free(&ff->ff_list, D_FREEFRAG);
}

inline void
record_freefile(freefile *fx)
{
	softdep_seen.push_back("freefile " + std::to_string(fx->fx_oldinum));
	mtx_guard g(&lk);
	workitem_free(&fx->fx_list, D_FREEFILE);
}

inline void
record_remove(dirrem *dm, vnode *vp)
{
	softdep_seen.push_back("dirrem " + std::to_string(dm->dm_oldinum) +
	    (vp != nullptr ? " vnode" : ""));
	// vput drops both the lock and the reference, and comes before lk is taken because it may
	// sleep.
	if (vp != nullptr)
		vput(vp);
	mtx_guard g(&lk);
	// Balances the increment in new_dirrem.
	num_dirrem -= 1;
	workitem_free(&dm->dm_list, D_DIRREM);
}

class SoftdepTest : public UfsTest {
protected:
	softdep_handlers saved_work{};

	void SetUp() override
	{
		UfsTest::SetUp();
		ASSERT_EQ(mount_image("ufs2.img", true), 0);
		ASSERT_EQ(softdep_mount(devvp, mp, fs(), td->td_ucred), 0);
		saved_work = softdep_work;
		softdep_work.freefrag = record_freefrag;
		softdep_work.freefile = record_freefile;
		softdep_work.remove = record_remove;
		softdep_seen.clear();
	}

	void TearDown() override
	{
		// A panic caught by panic_of can leave lk held.
		if (mtx_owned(&lk))
			mtx_unlock(&lk);
		if (mp != nullptr) {
			EXPECT_EQ(sd()->sd_on_worklist, 0) << "work left on the list";
			EXPECT_EQ(sd()->sd_deps, 0) << "records left alive";
			mp->mnt_flag &= ~MNT_SOFTDEP;
		}
		// The handler table is global, so later tests need the real entries back.
		softdep_work = saved_work;
		UfsTest::TearDown();
	}

	softdep_mount_state *sd() { return VFSTOSD(mp); }

	freefrag *new_freefrag(uint32_t inum)
	{
		auto *ff = static_cast<freefrag *>(malloc(sizeof(freefrag), M_FREEFRAG, M_WAITOK));
		workitem_alloc(&ff->ff_list, D_FREEFRAG, mp);
		// Unlike new_dirrem, this does not zero the record, so fields not set here or by
		// workitem_alloc are undefined.
		ff->ff_inum = inum;
		return ff;
	}

	freefile *new_freefile(uint32_t inum)
	{
		auto *fx = static_cast<freefile *>(malloc(sizeof(freefile), M_FREEFILE, M_WAITOK));
		workitem_alloc(&fx->fx_list, D_FREEFILE, mp);
		fx->fx_oldinum = inum;
		return fx;
	}

	dirrem *new_dirrem(uint32_t inum)
	{
		auto *dm = static_cast<dirrem *>(malloc(sizeof(dirrem), M_DIRREM, M_WAITOK | M_ZERO));
		workitem_alloc(&dm->dm_list, D_DIRREM, mp);
		dm->dm_oldinum = inum;
		mtx_guard g(&lk);
		num_dirrem += 1;
		return dm;
	}

	void queue(worklist *wk)
	{
		mtx_guard g(&lk);
		add_to_worklist(wk);
	}

	// The message of the panic fn raises, or "" when it returns.
	template <class F>
	std::string panic_of(F fn)
	{
		std::string msg;
		try {
			fn();
		} catch (host_panic &p) {
			msg = p.message;
		}
		host_reset_panic();
		return msg;
	}
};

} // namespace kernel

// Event notes on vnodes: the filter chosen by the note's filter number,
// the note list in the vnode's poll record, and the hints that successful
// vnode operations post to it.

#include "../vfs/vfs_fixture.h"
#include "sys/event.h"

namespace kernel {

struct file;
file *test_vnode_file(vnode *vp, off_t offset);
void test_vnode_file_free(file *fp);
int test_vnode_file_kqfilter(file *fp, struct knote *kn);

namespace {

void kq_globals_once()
{
	static bool once;
	if (!once) {
		once = true;
		kqueue_locks_init(nullptr);
	}
}

class KqVnode : public VfsTest {
protected:
	void SetUp() override
	{
		VfsTest::SetUp();
		kq_globals_once();
		kq = {};
		mtx_init(&kq.kq_lock, "kqueue", nullptr, MTX_DEF | MTX_DUPOK);
		kq.kq_head.init();
		knlist_init(&kq.kq_sel.si_note, &kq.kq_lock, nullptr, nullptr, nullptr);
	}
	struct knote note(short filter, int sfflags)
	{
		struct knote kn = {};
		kn.kn_kq = &kq;
		kn.kn_filter = filter;
		kn.kn_sfflags = sfflags;
		kn.kn_status = KN_DETACHED;
		return kn;
	}
	kqueue kq;
};

TEST_F(KqVnode, NotesHearOfSuccessfulWrites)
{
	memfs_add(rootmp, root(), "w", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("w", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	struct knote bad = note(EVFILT_TIMER, 0);
	EXPECT_EQ(vfs_kqfilter(vp, &bad), EINVAL);
	struct knote kn = note(EVFILT_VNODE, NOTE_WRITE | NOTE_DELETE);
	ASSERT_EQ(vfs_kqfilter(vp, &kn), 0);
	EXPECT_EQ(kn.kn_status & KN_DETACHED, 0);
	EXPECT_EQ(kn.kn_hook, vp);
	EXPECT_EQ(vp->v_pollinfo->vpi_nnotes, 1);
	// The standard operation of every file system leads here too.
	struct knote wn = note(EVFILT_WRITE, 0);
	vop_kqfilter_args a = {nullptr, vp, &wn};
	ASSERT_EQ(vop_stdkqfilter(&a), 0);
	EXPECT_EQ(vp->v_pollinfo->vpi_nnotes, 2);

	char data[100] = {};
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 100, 0, UIO_SYSSPACE, 0, nullptr, nullptr,
	    nullptr, td), 0);
	// A hint that names a subscribed event is kept whole (write with extend).
	EXPECT_EQ(kn.kn_fflags, u_int(NOTE_WRITE | NOTE_EXTEND));
	EXPECT_EQ(kn.kn_status & KN_QUEUED, KN_QUEUED);
	EXPECT_EQ(wn.kn_status & KN_QUEUED, KN_QUEUED);	// always writable
	EXPECT_EQ(kq.kq_count, 2);

	kn.kn_fop->f_detach(&kn);
	wn.kn_fop->f_detach(&wn);
	EXPECT_EQ(vp->v_pollinfo->vpi_nnotes, 0);
	EXPECT_TRUE(knlist_empty(&vp->v_pollinfo->vpi_selinfo.si_note));
	vrele(vp);
}

// A read note on an open file of a vnode reports the bytes past the file's
// offset, once a write puts some there.
TEST_F(KqVnode, ReadNoteOnAnOpenFileCountsBytesPastItsOffset)
{
	memfs_add(rootmp, root(), "r", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("r", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	char data[100] = {};
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 40, 0, UIO_SYSSPACE, 0, nullptr, nullptr,
	    nullptr, td), 0);
	file *fp = test_vnode_file(vp, 40);
	struct knote kn = note(EVFILT_READ, 0);
	kn.kn_fp = fp;
	struct knote bad = note(EVFILT_TIMER, 0);
	bad.kn_fp = fp;
	EXPECT_EQ(test_vnode_file_kqfilter(fp, &bad), EINVAL);
	ASSERT_EQ(test_vnode_file_kqfilter(fp, &kn), 0);
	EXPECT_EQ(kn.kn_hook, vp);
	// At the end of the data: not ready.
	EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	EXPECT_EQ(kn.kn_data, 0);
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 100, 40, UIO_SYSSPACE, 0, nullptr, nullptr,
	    nullptr, td), 0);
	EXPECT_EQ(kn.kn_status & KN_QUEUED, KN_QUEUED);
	EXPECT_EQ(kn.kn_data, 100);
	// Revocation ends the note.
	EXPECT_EQ(kn.kn_fop->f_event(&kn, NOTE_REVOKE), 1);
	EXPECT_EQ(kn.kn_flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);
	kn.kn_fop->f_detach(&kn);
	EXPECT_TRUE(knlist_empty(&vp->v_pollinfo->vpi_selinfo.si_note));
	test_vnode_file_free(fp);
	vrele(vp);
}

} // namespace

} // namespace kernel

// Descriptor tables: the lowest free slot, growth, the process maximum,
// lookups and their errors, dup/dup2/close/fcntl, the table copy at fork
// and the close-on-exec pass, and a randomized check against a model.

#include <map>
#include <random>

#include "fd_fixture.h"
#include "sys/filio.h"

namespace kernel {

namespace {

class DescTest : public FdTest {};

// These wrappers build the argument block and return the error number. A successful call's result
// stays in thread0.td_retval[0].
int
sys_close(int fd)
{
	close_args a = {fd};
	return close(&thread0, &a);
}

int
sys_dup2(int from, int to)
{
	// The call takes unsigned numbers, so -1 arrives as 4294967295. Dup2Table expects EBADF for
	// it, not the EMFILE that a target of 100 gets.
	dup2_args a = {u_int(from), u_int(to)};
	return dup2(&thread0, &a);
}

int
sys_fcntl(int fd, int cmd, intptr_t arg)
{
	fcntl_args a = {fd, cmd, arg};
	return fcntl(&thread0, &a);
}

} // namespace

TEST_F(DescTest, LowestFreeSlotFirstAndReused)
{
	test_object &o = object();
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(open_test(&o), i);
	// With 0 to 3 open, closing 1 leaves a hole below 2 and 3, and the next open must fill it
	// instead of taking 4.
	EXPECT_EQ(sys_close(1), 0);
	EXPECT_EQ(open_test(&o), 1);
	EXPECT_EQ(sys_close(1), 0);
	EXPECT_EQ(sys_close(1), EBADF);
	EXPECT_EQ(sys_close(-1), EBADF);
	// Only the two successful closes reached the object; the repeated close and the one of -1 did
	// not.
	EXPECT_EQ(o.closes, 2);
}

TEST_F(DescTest, TableGrowsToMultiplesOf32AndStopsAtTheProcessMaximum)
{
	test_object &o = object();
	// The table starts with 20 slots, so the 21st open makes it grow, straight to 64 although 32
	// would do. The 65th open then takes it to 128.
	for (int i = 0; i < 21; i++)
		ASSERT_EQ(open_test(&o), i);
	EXPECT_EQ(fdp()->fd_nfiles, 64);
	for (int i = 21; i < 65; i++)
		ASSERT_EQ(open_test(&o), i);
	EXPECT_EQ(fdp()->fd_nfiles, 128);

	// A fresh small table makes growth start over, now under a maximum of 30. It stops at 32, the
	// next multiple of 32, instead of going to 64.
	fdfree(&thread0);
	proc0.p_fd = fdinit(nullptr);
	set_nofile(30);
	for (int i = 0; i < 30; i++)
		ASSERT_EQ(open_test(&o), i);
	EXPECT_EQ(fdp()->fd_nfiles, 32);
	int before = openfiles;
	// Slots 30 and 31 exist in the table but may not be used: the process maximum decides, not the
	// table's size.
	EXPECT_EQ(open_test(&o), -EMFILE);
	EXPECT_EQ(openfiles, before);	// the record was given back
	getdtablesize_args ga = {};
	EXPECT_EQ(getdtablesize(&thread0, &ga), 0);
	EXPECT_EQ(thread0.td_retval[0], 30);
}

TEST_F(DescTest, FdavailAnswersFromTheHeadroom)
{
	set_nofile(40);
	// The table's lock is held around the fdavail calls.
	FILEDESC_LOCK(fdp());
	EXPECT_EQ(fdavail(&thread0, 20), 1);	// 20 slots beyond the 20 of the table
	// Forty is everything the maximum allows, the 20 empty slots in the table and the 20 it can
	// grow by, so 41 is one too many.
	EXPECT_EQ(fdavail(&thread0, 40), 1);
	EXPECT_EQ(fdavail(&thread0, 41), 0);
	FILEDESC_UNLOCK(fdp());
}

TEST_F(DescTest, LookupsRefuseHalfBuiltAndWrongAccess)
{
	file *fp;
	int fd;
	// falloc hands out a record with two references, one for the slot and one for the caller.
	// fdclose below empties the slot and fdrop gives up the caller's.
	ASSERT_EQ(falloc(&thread0, &fp, &fd), 0);
	file *got;
	EXPECT_EQ(fget(&thread0, fd, &got), EBADF);	// still badfileops
	// A failed lookup also clears the result pointer.
	EXPECT_EQ(got, nullptr);
	fdclose(fdp(), fp, fd, &thread0);
	fdrop(fp, &thread0);
	EXPECT_EQ(fdp()->fd_ofiles[fd], nullptr);

	test_object &o = object();
	int ro = open_test(&o, FREAD), wo = open_test(&o, FWRITE);
	// The two wrong-access errors differ: EINVAL when writing is not allowed, EBADF when reading
	// is not.
	EXPECT_EQ(fget_write(&thread0, ro, &got), EINVAL);
	EXPECT_EQ(fget_read(&thread0, wo, &got), EBADF);
	EXPECT_EQ(fget(&thread0, 99, &got), EBADF);
	EXPECT_EQ(fget(&thread0, -3, &got), EBADF);
	vnode *vp;
	EXPECT_EQ(fgetvp(&thread0, ro, &vp), EINVAL);	// no vnode behind it
	ASSERT_EQ(fget_read(&thread0, ro, &got), 0);
	// One reference belongs to the slot and one to this lookup, which the caller must drop.
	EXPECT_EQ(got->f_count, 2);
	fdrop(got, &thread0);
}

TEST_F(DescTest, Dup2Table)
{
	test_object &o = object();
	int a = open_test(&o), b = open_test(&o);
	set_nofile(100);
	// The mark on the source shows two things: dup2 onto itself keeps it, and a copy does not
	// inherit it.
	fdp()->fd_ofileflags[a] = UF_EXCLOSE;
	struct {
		int from, to, error;
	} cases[] = {
		{a, a, 0},	// same: nothing changes, close-on-exec stays
		{5, 6, EBADF},	// closed source
		{a, 100, EMFILE},	// at the process maximum
		{a, -1, EBADF},
		{a, 70, 0},	// beyond the table: it grows
		{a, b, 0},	// over an open descriptor: that record is closed
	};
	// The rows share one table and run in order, so the checks after the loop see their combined
	// effect.
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
		EXPECT_EQ(sys_dup2(c.from, c.to), c.error);
		if (c.error == 0)
			EXPECT_EQ(thread0.td_retval[0], c.to);
	}
	EXPECT_EQ(fdp()->fd_ofileflags[a], UF_EXCLOSE);
	// Descriptor 70 needs 71 slots, which rounds up to 96, three times 32.
	EXPECT_EQ(fdp()->fd_nfiles, 96);
	EXPECT_EQ(fdp()->fd_ofiles[70], fdp()->fd_ofiles[a]);
	EXPECT_EQ(fdp()->fd_ofileflags[70], 0);
	EXPECT_EQ(fdp()->fd_ofiles[b], fdp()->fd_ofiles[a]);
	EXPECT_EQ(fdp()->fd_lastfile, 70);
	EXPECT_EQ(o.closes, 1);	// b's own record
}

TEST_F(DescTest, FcntlCommands)
{
	test_object &o = object();
	int fd = open_test(&o);
	EXPECT_EQ(sys_fcntl(fd, F_GETFL, 0), 0);
	EXPECT_EQ(thread0.td_retval[0], 2);	// read-write in the user form
	file *fp = fdp()->fd_ofiles[fd];
	// Set directly so that the next F_SETFL has something to remove. Of 0x7, the low two bits are
	// the access mode, which the call cannot change, and 4 is non-blocking; append and sync were
	// not asked for and go away.
	fp->f_flag |= FAPPEND | FFSYNC;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, 0x7), 0);
	EXPECT_EQ(fp->f_flag, FREAD | FWRITE | FNONBLOCK);
	EXPECT_EQ(o.ioctls, 2);	// FIONBIO then FIOASYNC

	// F_SETFL passes non-blocking on first and async second. When the second is refused the first
	// must be undone, so that the object and the flag word still agree.
	o.refuse_async = ENOTTY;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, FNONBLOCK | FASYNC), ENOTTY);
	EXPECT_FALSE(fp->f_flag & FNONBLOCK);
	EXPECT_EQ(o.last_com, 0x8004667eul);	// non-blocking cleared again
	EXPECT_EQ(o.last_value, 0);

	EXPECT_EQ(sys_fcntl(fd, F_SETFD, 1), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETFD, 0), 0);
	EXPECT_EQ(thread0.td_retval[0], FD_CLOEXEC);
	EXPECT_EQ(sys_fcntl(fd, F_DUPFD, 0), 0);
	EXPECT_EQ(thread0.td_retval[0], 1);
	// The source is marked close-on-exec at this point, but the duplicate starts unmarked.
	EXPECT_EQ(fdp()->fd_ofileflags[1], 0);
	// A lowest number at the process maximum is a bad argument, not a full table, hence EINVAL.
	EXPECT_EQ(sys_fcntl(fd, F_DUPFD, maxfilesperproc), EINVAL);
	EXPECT_EQ(sys_fcntl(fd, 10, 0), EINVAL);
	EXPECT_EQ(sys_fcntl(7, F_GETFD, 0), EBADF);
	struct flock fl = {0, 0, 0, F_WRLCK, SEEK_SET};
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, reinterpret_cast<intptr_t>(&fl)), EBADF);	// no vnode
	// The same descriptor gave EBADF with a good address, so the lock structure is copied in
	// before the vnode is looked for.
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, 0x10), EFAULT);	// copy-in fault
	flock_args fa = {fd, LOCK_EX};
	EXPECT_EQ(flock(&thread0, &fa), EOPNOTSUPP);
	fpathconf_args pa = {fd, 6};
	EXPECT_EQ(fpathconf(&thread0, &pa), 0);	// a pipe record
	EXPECT_EQ(thread0.td_retval[0], 512);
	pa.name = 1;
	EXPECT_EQ(fpathconf(&thread0, &pa), EINVAL);
}

TEST_F(DescTest, CopyLeavesEventQueuesOutAndCloseOnExecClosesExactlyThoseMarked)
{
	test_object &o = object();
	test_object &q = object();
	open_test(&o);
	// An event queue in slot 1, between two ordinary records, so that leaving it out makes a hole
	// in the copy.
	open_test(&q, FREAD | FWRITE, &test_fileops, DTYPE_KQUEUE);
	open_test(&o);
	fdp()->fd_ofileflags[2] = UF_EXCLOSE;
	filedesc *copy = fdcopy(fdp());
	EXPECT_NE(copy->fd_ofiles[0], nullptr);
	EXPECT_EQ(copy->fd_ofiles[1], nullptr);
	// The skipped slot becomes the copy's lowest free one, while the last used slot is still 2.
	EXPECT_EQ(copy->fd_freefile, 1);
	EXPECT_EQ(copy->fd_lastfile, 2);
	// The copy shares the open records instead of duplicating them, so each gains a reference.
	EXPECT_EQ(fdp()->fd_ofiles[0]->f_count, 2);

	filedesc *mine = proc0.p_fd;
	// fdcloseexec and fdfree work on the process's current table, so the copy stands in for it
	// until they are done.
	proc0.p_fd = copy;
	EXPECT_EQ(fdcloseexec(&thread0), 0);
	EXPECT_EQ(copy->fd_ofiles[2], nullptr);
	EXPECT_NE(copy->fd_ofiles[0], nullptr);
	EXPECT_EQ(o.closes, 0);	// the original table still holds it
	fdfree(&thread0);
	proc0.p_fd = mine;
	EXPECT_EQ(fdp()->fd_ofiles[0]->f_count, 1);
}

TEST_F(DescTest, SharedTableOutlivesOneSharer)
{
	test_object &o = object();
	open_test(&o);
	filedesc *shared = fdshare(fdp());
	EXPECT_EQ(shared->fd_refcnt, 2);
	fdfree(&thread0);	// the first sharer leaves
	EXPECT_EQ(o.closes, 0);
	// fdfree took the table away from the process; putting it back makes proc0 the one remaining
	// sharer.
	proc0.p_fd = shared;
	fdunshare(&proc0, &thread0);	// a single sharer keeps its table
	EXPECT_EQ(proc0.p_fd, shared);
	// fdhold keeps the table structure alive, not its contents. After the last sharer leaves, the
	// holder finds a table of size 0 and releases it with fddrop.
	filedesc *held = fdhold(&proc0);
	fdfree(&thread0);
	EXPECT_EQ(o.closes, 1);	// the last sharer closed everything
	EXPECT_EQ(held->fd_nfiles, 0);
	fddrop(held);
	proc0.p_fd = fdinit(nullptr);
}

// Random open, dup, dup2, close, fork (copy) and exit (free) against a
// model: slot -> object, with the lowest-free rule and no record leaked.
TEST_F(DescTest, RandomSequencesMatchAModel)
{
	// A fixed seed makes a failing sequence repeatable.
	std::mt19937 rng(12345);
	// Numbers are drawn from 0 to 49, so with a maximum of 48 some requests fall just outside the
	// range.
	set_nofile(48);
	std::vector<test_object> objs(64);
	int openbase = openfiles;
	for (int round = 0; round < 20; round++) {
		std::map<int, test_object *> model;
		// The answer may be 48 or more, which means that the table is full.
		auto lowest_free = [&](int from) {
			int fd = from;
			while (model.count(fd))
				fd++;
			return fd;
		};
		for (int step = 0; step < 200; step++) {
			int op = int(rng() % 6);
			int a = int(rng() % 50), b = int(rng() % 50);
			if (op == 0) {
				test_object *o = &objs[rng() % objs.size()];
				int want = lowest_free(0);
				int got = open_test(o);
				ASSERT_EQ(got, want < 48 ? want : -EMFILE);
				if (got >= 0)
					model[got] = o;
			} else if (op == 1) {
				dup_args da = {u_int(a)};
				// For dup a closed source is reported before a full table.
				int want = !model.count(a) ? EBADF : lowest_free(0) >= 48 ? EMFILE : 0;
				ASSERT_EQ(dup(&thread0, &da), want);
				if (want == 0)
					model[thread0.td_retval[0]] = model[a];
			} else if (op == 2) {
				// For dup2 the target's range comes first: a target of 49 gives EMFILE even when
				// the source is closed.
				int want = !model.count(a) ? (b >= 48 ? EMFILE : EBADF) :
				    b >= 48 ? EMFILE : 0;
				ASSERT_EQ(sys_dup2(a, b), want) << a << "->" << b;
				if (want == 0)
					model[b] = model[a];
			} else if (op == 3) {
				ASSERT_EQ(sys_close(a), model.count(a) ? 0 : EBADF);
				model.erase(a);
			} else if (op == 4) {
				// fork and the child's exit: the parent's table is untouched
				filedesc *mine = proc0.p_fd;
				proc0.p_fd = fdcopy(mine);
				fdfree(&thread0);
				proc0.p_fd = mine;
			} else {
				// fd_lastfile is the highest open descriptor, or -1 when nothing is open.
				int want = model.empty() ? -1 : model.rbegin()->first;
				ASSERT_EQ(fdp()->fd_lastfile, want);
			}
			// After each step the whole table is compared with the model: the record pointer, the
			// used mark and the object behind it must agree for every slot.
			for (int fd = 0; fd < fdp()->fd_nfiles; fd++) {
				file *fp = fdp()->fd_ofiles[fd];
				ASSERT_EQ(fp != nullptr, model.count(fd) == 1) << fd;
				ASSERT_EQ(fdisused(fdp(), fd), model.count(fd) == 1);
				if (fp != nullptr)
					ASSERT_EQ(tobj(fp), model[fd]);
			}
			// fd_freefile is only a starting point for the search. It may lie below the lowest
			// free slot, but above it that slot would be missed.
			ASSERT_LE(fdp()->fd_freefile, lowest_free(0));
		}
		fdfree(&thread0);
		ASSERT_EQ(openfiles, openbase) << "records leaked";
		proc0.p_fd = fdinit(nullptr);
	}
}

TEST_F(DescTest, SystemLimitKeepsTheLastTwentiethForTheSuperUser)
{
	test_object &o = object();
	int saved = maxfiles;
	maxfiles = openfiles + 40;	// user limit: maxfiles - 2
	ucred *root = proc0.p_ucred;
	ucred *user = crdup(root);
	// Only the real uid differs from root's, so it alone decides who may use the reserve.
	user->cr_ruid = 1000;
	thread0.td_ucred = user;
	int n = 0;
	while (open_test(&o) >= 0)
		n++;
	// The reserve is a twentieth, rounded down: with maxfiles at 40, an ordinary user stops at 38.
	EXPECT_EQ(openfiles, maxfiles - maxfiles / 20);
	thread0.td_ucred = root;
	EXPECT_GE(open_test(&o), 0);	// the super-user still gets one
	while (open_test(&o) >= 0)
		n++;
	EXPECT_EQ(openfiles, maxfiles);
	EXPECT_EQ(open_test(&o), -ENFILE);
	// The limit is global and must be restored for the tests that follow.
	maxfiles = saved;
	crfree(user);
}

} // namespace kernel

namespace kernel {

TEST_F(DescTest, DescriptorDeviceOpenDuplicatesOrMoves)
{
	test_object &o = object();
	int ro = open_test(&o, FREAD);
	int rw = open_test(&o);
	// The last argument chooses the action: ENODEV duplicates the source into slot 5, ENXIO moves
	// it, and EIO just comes back. The source here is read-only, so asking for read and write is
	// refused.
	EXPECT_EQ(dupfdopen(&thread0, fdp(), 5, ro, FREAD | FWRITE, ENODEV), EACCES);
	EXPECT_EQ(dupfdopen(&thread0, fdp(), 5, 2, FREAD, ENODEV), EBADF);	// not open
	EXPECT_EQ(dupfdopen(&thread0, fdp(), 5, rw, FREAD, EIO), EIO);
	ASSERT_EQ(dupfdopen(&thread0, fdp(), 5, ro, FREAD, ENODEV), 0);
	EXPECT_EQ(fdp()->fd_ofiles[5], fdp()->fd_ofiles[ro]);
	EXPECT_EQ(fdp()->fd_ofiles[ro]->f_count, 2);
	ASSERT_EQ(dupfdopen(&thread0, fdp(), 6, rw, FREAD, ENXIO), 0);
	// After a move the source slot is empty and marked free, and the record is found at 6.
	EXPECT_EQ(fdp()->fd_ofiles[rw], nullptr);
	EXPECT_FALSE(fdisused(fdp(), rw));
	EXPECT_EQ(file_to_first_proc(fdp()->fd_ofiles[6]), &proc0);
	// Type names are cut to four characters.
	EXPECT_STREQ(file_type_to_name(DTYPE_KQUEUE), "unkn");
	EXPECT_STREQ(file_type_to_name(DTYPE_VNODE), "vnod");
}

TEST_F(DescTest, FileExportSizesAndRecords)
{
	test_object &o = object();
	open_test(&o);
	open_test(&o);
	int refs = 0;
	for (file *fp = filehead.first(); fp != nullptr; fp = filehead.next(fp))
		refs += fp->f_count;
	size_t len = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "kern.file", nullptr, nullptr, nullptr, 0,
	    &len, 0), 0);
	// The size query counts one 52-byte record per reference and adds 16 spare ones. Two files
	// with one reference each would give 18 * 52 = 936 bytes.
	EXPECT_EQ(len, size_t(16 + refs) * 52);
	std::vector<char> buf(len);
	size_t got = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "kern.file", buf.data(), &len, nullptr, 0,
	    &got, 0), 0);
	len = got;
	ASSERT_GE(len, 2 * 52u);
	int32_t rec[13];
	// Skips the first record, so this one describes descriptor 1.
	memcpy(rec, buf.data() + 52, sizeof(rec));
	EXPECT_EQ(rec[0], 52);	// size
	EXPECT_EQ(rec[3], 1);	// descriptor number
	EXPECT_EQ(int16_t(rec[5]), DTYPE_PIPE);
}

} // namespace kernel

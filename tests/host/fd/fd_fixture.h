#pragma once
// Descriptor tests run as process 0 on the one-processor kernel, with a
// fresh descriptor table per test and a test file type whose operations
// record what reached them.

#include <gtest/gtest.h>

#include <deque>

#include "../kern/sysctl_fixture.h"
#include "../sched/sched_fixture.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/selinfo.h"
#include "sys/uio.h"
#include "sys/ucred.h"

namespace kernel {

// The object behind a test file: a byte buffer with scripted results.
struct test_object {
	char data[256] = {};
	int len = 0;
	int reads = 0, writes = 0, ioctls = 0, polls = 0;
	int closes = 0;
	int write_limit = -1;	// bytes a write takes before failing
	int write_error = 0;	// the error once the limit is reached
	int ready = 0;		// poll events that are ready
	int refuse_async = 0;	// FIOASYNC fails with this
	u_long last_com = 0;
	intptr_t last_value = 0;	// the int the last ioctl saw
	selinfo sel = {};
};

inline test_object *tobj(file *fp) { return static_cast<test_object *>(fp->f_data); }

inline int
tf_read(file *fp, uio *uio, ucred *, int, thread *)
{
	test_object *o = tobj(fp);
	o->reads++;
	return uiomove(o->data, o->len < uio->uio_resid ? o->len : uio->uio_resid, uio);
}

inline int
tf_write(file *fp, uio *uio, ucred *, int, thread *)
{
	test_object *o = tobj(fp);
	o->writes++;
	int n = uio->uio_resid;
	if (o->write_limit >= 0 && n > o->write_limit) {
		int error = uiomove(o->data, o->write_limit, uio);
		return error ? error : o->write_error;
	}
	if (n > int(sizeof(o->data)))
		n = sizeof(o->data);
	o->len = n;
	return uiomove(o->data, n, uio);
}

inline int
tf_ioctl(file *fp, u_long com, void *data, ucred *, thread *)
{
	test_object *o = tobj(fp);
	o->ioctls++;
	o->last_com = com;
	o->last_value = *static_cast<int *>(data);
	if (com == 0x8004667d && o->refuse_async)	// FIOASYNC
		return o->refuse_async;
	return 0;
}

inline int
tf_poll(file *fp, int events, ucred *, thread *td)
{
	test_object *o = tobj(fp);
	o->polls++;
	int r = events & o->ready;
	if (r == 0)
		selrecord(td, &o->sel);
	return r;
}

inline int
tf_close(file *fp, thread *)
{
	tobj(fp)->closes++;
	return 0;
}

inline fileops test_fileops = {tf_read, tf_write, tf_ioctl, tf_poll, nullptr, nullptr,
	tf_close, 0};
inline fileops test_seekable_ops = {tf_read, tf_write, tf_ioctl, tf_poll, nullptr, nullptr,
	tf_close, DFLAG_SEEKABLE};

class FdTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		register_static_sysctls_once();
		filelistinit(nullptr);
		saved_limit = proc0.p_limit;
		proc0.p_limit = lim_alloc();
		lim_copy(proc0.p_limit, saved_limit);
		proc0.p_fd = fdinit(nullptr);
	}
	void TearDown() override
	{
		fdfree(&thread0);
		lim_free(proc0.p_limit);
		proc0.p_limit = saved_limit;
		SchedTest::TearDown();
	}

	// A complete test file in the lowest free slot.
	static int open_test(test_object *o, u_int flags = FREAD | FWRITE,
	    fileops *ops = &test_fileops, short type = DTYPE_PIPE)
	{
		file *fp;
		int fd;
		int error = falloc(&thread0, &fp, &fd);
		if (error)
			return -error;
		fp->f_data = o;
		fp->f_flag = flags;
		fp->f_type = type;
		fp->f_ops = ops;
		fdrop(fp, &thread0);
		return fd;
	}

	static void set_nofile(rlim_t n) { proc0.p_limit->pl_rlimit[RLIMIT_NOFILE] = {n, n}; }
	static filedesc *fdp() { return proc0.p_fd; }

	// A test object that lives as long as the fixture: the files a test
	// leaves open on it are closed by TearDown, after the test body's own
	// locals are gone.
	test_object &object() { return objects.emplace_back(); }

	plimit *saved_limit = nullptr;
	std::deque<test_object> objects;
};

} // namespace kernel

// Descriptors for the vnode tests' files: a vnode descriptor whose close
// drops the vnode reference it holds. Apart from the fixture, which sees
// the vnode layer's open-mode names.

#include <gtest/gtest.h>

#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"

namespace kernel {

struct vnode;
void vref(vnode *vp);
void vrele(vnode *vp);

namespace {

int
vt_close(file *fp, thread *)
{
	vrele(static_cast<vnode *>(fp->f_data));
	return 0;
}

fileops vnode_test_fileops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, vt_close, 0};

} // namespace

int
vnode_test_fd(vnode *vp, u_int fflag)
{
	file *fp;
	int fd;
	EXPECT_EQ(falloc(&thread0, &fp, &fd), 0);
	vref(vp);
	fp->f_data = vp;
	fp->f_vnode = vp;
	fp->f_flag = fflag;
	fp->f_type = DTYPE_VNODE;
	fp->f_ops = &vnode_test_fileops;
	(void)fdrop(fp, &thread0);
	return fd;
}

} // namespace kernel

// Open-file records on vnodes for the vnode note tests (the file and vnode
// headers cannot meet in one file).

#include "sys/file.h"

namespace kernel {

int vn_kqfilter(file *fp, struct knote *kn);

file *
test_vnode_file(vnode *vp, off_t offset)
{
	auto *fp = new file{};
	fp->f_type = DTYPE_VNODE;
	fp->f_vnode = vp;
	fp->f_offset = offset;
	return fp;
}

void test_vnode_file_free(file *fp) { delete fp; }

int test_vnode_file_kqfilter(file *fp, struct knote *kn) { return vn_kqfilter(fp, kn); }

} // namespace kernel

#pragma once
// Process 0 as the file-system call tests run it: a resource limit record
// of its own (a copy of the one it had, or 64 descriptors when it had
// none) and a fresh descriptor table; closed again in the reverse order.

#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/vnode.h"

namespace kernel {

struct Proc0Files {
	plimit *saved_limit = nullptr;

	void open(int cmask)
	{
		filelistinit(nullptr);
		vn_fileops_init(nullptr);
		saved_limit = proc0.p_limit;
		proc0.p_limit = lim_alloc();
		if (saved_limit != nullptr)
			lim_copy(proc0.p_limit, saved_limit);
		else
			proc0.p_limit->pl_rlimit[RLIMIT_NOFILE] = {64, 64};
		proc0.p_fd = fdinit(nullptr);
		proc0.p_fd->fd_cmask = cmask;
		thread0.td_proc = &proc0;
	}

	void close()
	{
		fdfree(&thread0);
		lim_free(proc0.p_limit);
		proc0.p_limit = saved_limit;
	}
};

} // namespace kernel

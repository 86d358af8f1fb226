// The "fileassoc" control device: sets, clears and reads a hook's data on
// a file named by path, and creates the table of a path's mount.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fileassoc.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/veriexec.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

// Serves a control device through which hook data is set, cleared and read by path, and tables are
// created. The ioctl handler picks the command, and the data commands share one path:
// request_vnode validates the strings, takes Giant and references the vnode, the table code does
// the work, and request_done undoes both. Giant is held from the path lookup to the release, so
// the entry found cannot change in between. The attach step runs before the device node is made.
int fileassoc_debug;
cdev *fileassoc_dev;

namespace {

// The hook's slot and the file of a data request: takes Giant and returns
// the referenced vnode, or the error with Giant not held.
int
request_vnode(fileassoc_req *req, thread *td, int *slot, vnode **vpp)
{
	// The strings come in fixed arrays, so they are checked before strcmp or the path lookup reads
	// them.
	if (!ioctl_string_ok(req->hook))
		return EINVAL;
	*slot = fileassoc_lookup_id(req->hook);
	if (*slot < 0)
		return EINVAL;
	if (!ioctl_string_ok(req->path))
		return ENAMETOOLONG;
	mtx_lock(&Giant);
	int error = namei_vnode(td, req->path, UIO_SYSSPACE, FOLLOW, vpp);
	if (error != 0)
		mtx_unlock(&Giant);
	return error;
}

void
request_done(vnode *vp)
{
	// The reference is dropped while Giant is still held, then the lock goes: the reverse of
	// request_vnode.
	vrele(vp);
	mtx_unlock(&Giant);
}

int
set_data(fileassoc_req *req, u_long cmd, thread *td)
{
	// This gate applies to FILEASSOC_SET alone; the locked state below refuses both set commands.
	if (cmd == FILEASSOC_SET && (veriexec_state & VERIEXEC_ACTIVE) && securelevel >= 1)
		return EPERM;
	if (veriexec_state & VERIEXEC_LOCKED)
		return EPERM;
	// Bounds the allocation and the memcpy from the request's data array further down.
	if (req->length > FILEASSOC_DATA_MAX)
		return EINVAL;
	int slot;
	vnode *vp;
	int error = request_vnode(req, td, &slot, &vp);
	if (error != 0)
		return error;
	// A zero length is the request to clear, so an empty datum cannot be stored through this
	// device.
	if (req->length == 0) {
		error = fileassoc_clear(vp, slot);
	} else {
		// The hook data outlives the ioctl, so it needs its own copy of the request buffer. Once
		// fileassoc_add succeeds the copy belongs to the table; on failure it is still ours to
		// free.
		void *copy = malloc(req->length, M_TEMP, M_WAITOK);
		memcpy(copy, req->data, req->length);
		error = fileassoc_add(vp, slot, copy, req->length);
		if (error != 0)
			free(copy, M_TEMP);
	}
	request_done(vp);
	return error;
}

int
get_data(fileassoc_req *req, thread *td)
{
	int slot;
	vnode *vp;
	int error = request_vnode(req, td, &slot, &vp);
	if (error != 0)
		return error;
	size_t length = 0;
	void *data = fileassoc_lookup(vp, slot, &length);
	if (data == nullptr) {
		error = ENOENT;
	} else {
		// A datum stored by other kernel code may be longer than the request's array, so the copy
		// is cut to FILEASSOC_DATA_MAX and the length returned is that of the part copied.
		size_t n = length < FILEASSOC_DATA_MAX ? length : FILEASSOC_DATA_MAX;
		memcpy(req->data, data, n);
		req->length = uint32_t(n);
	}
	request_done(vp);
	return error;
}

int
add_table(fileassoc_table_req *req, thread *td)
{
	if (!ioctl_string_ok(req->path))
		return ENAMETOOLONG;
	mtx_lock(&Giant);
	vnode *vp;
	int error = namei_vnode(td, req->path, UIO_SYSSPACE, FOLLOW, &vp);
	if (error == 0) {
		// The vnode reference is needed until v_mount has been used, so it is released only after
		// the table call.
		error = fileassoc_table_add(vp->v_mount, req->buckets);
		vrele(vp);
	}
	mtx_unlock(&Giant);
	return error;
}

} // namespace

int
fileassocioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	bool record = cmd == FILEASSOC_SET || cmd == FILEASSOC_GET ||
	    cmd == FILEASSOC_SET_UNGATED;
	if (fileassoc_debug >= 4) {
		const char *path = "";
		if (record)
			path = reinterpret_cast<fileassoc_req *>(data)->path;
		else if (cmd == FILEASSOC_TABLE_ADD)
			path = reinterpret_cast<fileassoc_table_req *>(data)->path;
		// The path has not been validated at this point; the precision keeps printf from running
		// past the array if it lacks a terminator.
		printf("fileassoc_ioctl: got cmd 0x%lx for file %.*s\n", cmd,
		    int(FILEASSOC_PATH_MAX), path);
	}
	switch (cmd) {
	case FILEASSOC_SET:
	case FILEASSOC_SET_UNGATED:
		return set_data(reinterpret_cast<fileassoc_req *>(data), cmd, td);
	case FILEASSOC_GET:
		return get_data(reinterpret_cast<fileassoc_req *>(data), td);
	case FILEASSOC_DEBUG_ON: {
		int *level = reinterpret_cast<int *>(data);
		// Level 0 or below raises the current level by one, a positive level sets it: from 2, a
		// request of 0 gives 3 and a request of 5 gives 5. The caller gets the resulting level
		// back.
		fileassoc_debug++;
		if (*level >= 1)
			fileassoc_debug = *level;
		*level = fileassoc_debug;
		return 0;
	}
	case FILEASSOC_DEBUG_OFF:
		fileassoc_debug = 0;
		return 0;
	case FILEASSOC_TABLE_ADD:
		return add_table(reinterpret_cast<fileassoc_table_req *>(data), td);
	default:
		return ENODEV;
	}
}

int
fileassocopen(cdev *, int, int, thread *)
{
	return 0;
}

int
fileassocclose(cdev *, int, int, thread *)
{
	return 0;
}

namespace {

cdevsw fileassoc_cdevsw = {
	.d_version = D_VERSION, .d_name = "fileassoc", .d_open = fileassocopen,
	.d_close = fileassocclose, .d_ioctl = fileassocioctl
};

} // namespace

void
fileassocattach()
{
	// Hooks registered before the device came up stay registered.
	if (fileassoc_nhooks == 0 && fileassoc_tables.empty())
		fileassoc_init();
	fileassoc_debug = 0;
}

void
fileassoc_drvinit(void *)
{
	// Attaching comes first, so the hook registry and table list are ready before the node can be
	// opened.
	fileassocattach();
	fileassoc_dev = make_dev(&fileassoc_cdevsw, 0, 0, 0, 0600, "fileassoc");
}
SYSINIT(fileassoc, SI_SUB_PSEUDO, SI_ORDER_ANY, fileassoc_drvinit, nullptr);

} // namespace kernel

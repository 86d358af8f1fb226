// The "veriexec" device: loading fingerprints, the state commands, and
// the start-up registration that installs the open and memory-device hooks.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/veriexec.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "sys/vnode_veriexec.h"

namespace kernel {

// Loads fingerprints into the tables and switches verification on through a control device. A load
// request opens the named file to learn its device and inode, resets the verdict kept on its vnode
// and stores the record under that pair. The state commands add bits to the shared state, which
// the exec check and the open path read. At start-up the tables are set up first, then the device
// is created and the open path gets its table of callbacks.
extern mtx ve_mutex;

namespace {

// The caller must hold ve_mutex, both for the walk and for as long as it uses the result.
veriexec_devhead *
find_device(veriexec_devhead_list *list, uint32_t device)
{
	veriexec_devhead *dev = list->first();
	while (dev != nullptr && dev->unit != device)
		dev = veriexec_devhead_list::next(dev);
	return dev;
}

// Puts the record's fingerprint into the table for (device, inode).
void
add_entry(const veriexec_params *params, u_long cmd, uint32_t device, uint32_t inode)
{
	veriexec_devhead_list *list =
	    (params->flags & VERIEXEC_FILE) ? &veriexec_file_dev_head : &veriexec_dev_head;
	// Both entries are allocated before the mutex; the unused ones are freed.
	auto *spare_dev = static_cast<veriexec_devhead *>(
	    malloc(sizeof(veriexec_devhead), M_TEMP, M_WAITOK | M_ZERO));
	auto *spare_file = static_cast<veriexec_file_entry *>(
	    malloc(sizeof(veriexec_file_entry), M_TEMP, M_WAITOK | M_ZERO));
	// The M_WAITOK allocations above may sleep, which is not allowed while holding this mutex.
	mtx_lock(&ve_mutex);
	veriexec_devhead *dev = find_device(list, device);
	if (dev == nullptr) {
		dev = spare_dev;
		spare_dev = nullptr;
		dev->unit = device;
		dev->file_head.init();
		list->insert_head(dev);
	}
	veriexec_file_entry *e = dev->file_head.first();
	while (e != nullptr && e->inode != inode)
		e = veriexec_file_list::next(e);
	// A new inode takes the whole record. For a known one VERIEXEC_RELOAD replaces flags, type and
	// fingerprint, while a plain load keeps the first fingerprint and at most adds flags, and that
	// only if the record is marked indirect. Loading a file twice with different digests therefore
	// keeps the first.
	if (e == nullptr) {
		e = spare_file;
		spare_file = nullptr;
		e->inode = inode;
		e->flags = params->flags;
		e->type = params->type;
		memcpy(e->fingerprint, params->fingerprint, SHA1_FINGERPRINT_LEN);
		dev->file_head.insert_head(e);
	} else if (cmd == VERIEXEC_RELOAD) {
		e->flags = params->flags;
		e->type = params->type;
		memcpy(e->fingerprint, params->fingerprint, SHA1_FINGERPRINT_LEN);
	} else if (params->flags & VERIEXEC_INDIRECT) {
		e->flags |= params->flags;
	}
	veriexec_state |= VERIEXEC_LOADED;
	mtx_unlock(&ve_mutex);
	// A pointer that is still set was not linked into a list, so it is freed here.
	if (spare_dev != nullptr)
		free(spare_dev, M_TEMP);
	if (spare_file != nullptr)
		free(spare_file, M_TEMP);
}

} // namespace

int
veriexec_load(const veriexec_params *params, u_long cmd, thread *td)
{
	// Replacing is as privileged as loading: otherwise a raised security
	// level would still let the tables be rewritten.
	if (securelevel > 0)
		return EPERM;
	if (veriexec_state & VERIEXEC_LOCKED)
		return EPERM;
	// The path sits in a fixed array and has to be checked before the name lookup reads it as a
	// string.
	if (!ioctl_string_ok(params->file))
		return ENAMETOOLONG;
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, params->file, td);
	int flags = FREAD;
	// On success the vnode comes back open and locked, so every later path must unlock and close
	// it.
	int error = vn_open(&nd, &flags, 0, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	vattr va;
	// The error is held back until the vnode is unlocked and closed and Giant released; returning
	// here would leak all three.
	error = VOP_GETATTR(vp, &va, td->td_ucred, td);
	// The next exec of this file evaluates it again.
	vp->v_fpstatus = FINGERPRINT_INVALID;
	(void)VOP_UNLOCK(vp, 0, td);
	(void)vn_close(vp, FREAD, td->td_ucred, td);
	VFS_UNLOCK_GIANT(vfslocked);
	if (error != 0)
		return error;
	// Only the device and inode numbers are needed from here on, so the vnode can already be
	// closed.
	add_entry(params, cmd, va.va_fsid, va.va_fileid);
	return 0;
}

int
verifiedexecioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	bool record = cmd == VERIEXEC_LOAD || cmd == VERIEXEC_RELOAD;
	// Only load records carry a path. For the other commands the precision is 0 and the string
	// empty, so data is not read as a record.
	if (veriexec_debug >= 4)
		printf("veriexec_ioctl: got cmd 0x%lx for file %.*s\n", cmd,
		    record ? int(VERIEXEC_PATH_MAX) : 0,
		    record ? reinterpret_cast<veriexec_params *>(data)->file : "");
	int error = 0;
	switch (cmd) {
	case VERIEXEC_LOAD:
	case VERIEXEC_RELOAD:
		return veriexec_load(reinterpret_cast<veriexec_params *>(data), cmd, td);
	case VERIEXEC_ACTIVE_CMD:
	case VERIEXEC_ENFORCE_CMD: {
		mtx_guard g(&ve_mutex);
		// Without this test, activation with empty tables would give every executed file the "no
		// signatures for device" verdict. The guard releases the mutex on this return too.
		if ((veriexec_state & VERIEXEC_LOADED) == 0)
			return EINVAL;
		// Enforcing sets the active bit as well, because check_veriexec returns early without it.
		veriexec_state |= cmd == VERIEXEC_ACTIVE_CMD ? VERIEXEC_ACTIVE :
		    VERIEXEC_ACTIVE | VERIEXEC_ENFORCE;
		break;
	}
	case VERIEXEC_LOCK: {
		mtx_guard g(&ve_mutex);
		// None of the commands here clears this bit. Once it is set, veriexec_load refuses further
		// records, and the fileassoc device refuses to set or clear data.
		veriexec_state |= VERIEXEC_LOCKED;
		break;
	}
	case VERIEXEC_DEBUG_ON: {
		mtx_guard g(&ve_mutex);
		int *level = reinterpret_cast<int *>(data);
		// A level below 1 raises the current level by one, while a level of 1 or more replaces it;
		// the result is written back to the caller.
		veriexec_debug++;
		if (*level >= 1)
			veriexec_debug = *level;
		*level = veriexec_debug;
		break;
	}
	case VERIEXEC_DEBUG_OFF: {
		mtx_guard g(&ve_mutex);
		veriexec_debug = 0;
		break;
	}
	case VERIEXEC_GETSTATE: {
		mtx_guard g(&ve_mutex);
		*reinterpret_cast<int *>(data) = veriexec_state;
		break;
	}
	default:
		error = ENODEV;
		break;
	}
	return error;
}

namespace {

int
veriexec_open(cdev *, int, int, thread *)
{
	return 0;
}

int
veriexec_close(cdev *, int, int, thread *)
{
	return 0;
}

cdevsw veriexec_cdevsw = {
	.d_version = D_VERSION, .d_name = "veriexec", .d_open = veriexec_open,
	.d_close = veriexec_close, .d_ioctl = verifiedexecioctl
};

// The open path's view of the exec list.
void *
vn_get_inode(uint32_t fsid, uint32_t fileid, uint8_t *has_table)
{
	int found = 0;
	// Searches the exec list only, so records loaded with VERIEXEC_FILE are not found through this
	// callback.
	veriexec_file_entry *e = get_veriexec_inode(&veriexec_dev_head, fsid, fileid, &found);
	*has_table = uint8_t(found);
	return e;
}

int
vn_evaluate(vnode *vp, void *entry, thread *td, uint64_t size, uint8_t *fp)
{
	return evaluate_fingerprint(vp, static_cast<veriexec_file_entry *>(entry), td, size, fp);
}

int
vn_cmp(void *entry, const uint8_t *fp)
{
	return fingerprintcmp(static_cast<veriexec_file_entry *>(entry), fp);
}

// State and debug level are passed as pointers, so the open path sees later changes made by the
// ioctls.
vn_veriexec_ops veriexec_vn_ops = {&veriexec_state, &veriexec_debug, vn_get_inode,
	vn_evaluate, vn_cmp};

cdev *veriexec_dev;

// The order matters: the mutex and lists must be initialised before the device or the open path
// can reach them, and the callbacks are published last.
void
veriexec_drvinit(void *)
{
	verifiedexecattach();
	veriexec_dev = make_dev(&veriexec_cdevsw, 0, 0, 0, 0600, "veriexec");
	vn_veriexec = &veriexec_vn_ops;
}
SYSINIT(veriexec, SI_SUB_PSEUDO, SI_ORDER_ANY, veriexec_drvinit, nullptr);

} // namespace

void
verifiedexecattach()
{
	// The flag keeps a second call from initialising the mutex again; the lists, state and debug
	// level are reset on every call.
	static bool mutex_ready;
	if (!mutex_ready)
		mtx_init(&ve_mutex, "ve_mutex", nullptr, MTX_DEF);
	mutex_ready = true;
	veriexec_dev_head.init();
	veriexec_file_dev_head.init();
	veriexec_state = 0;
	veriexec_debug = 0;
}

} // namespace kernel

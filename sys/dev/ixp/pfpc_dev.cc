// The "ixp" device: user processes that load, run and inspect the
// forwarding processors take and give the slot locks through its ioctls.

#include "dev/ixp/pfpc_dev.h"
#include "dev/gpio/gpio_board.h"
#include "dev/ixp/pfpc_lock.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// Runs after every other exit handler of its priority class.
constexpr int PFPC_EXIT_PRI = 10000;
cdev *pfpc_node;

int
pfpc_open(cdev *, int, int, thread *td)
{
	if (int error = suser(td))
		return error;
	return securelevel_ge(td->td_ucred, 2);
}

int
pfpc_close(cdev *, int, int, thread *)
{
	return 0;
}

int
pfpc_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	int *arg = reinterpret_cast<int *>(data);
	switch (cmd) {
	case PFPC_IOC_RLOCK: *arg = pfpc_r_lock(*arg); return 0;
	case PFPC_IOC_WLOCK: {
		int already = 0;
		(void)pfpc_w_lock(*arg, &already);
		*arg = already;
		return 0;
	}
	case PFPC_IOC_COND_RLOCK: *arg = pfpc_cond_read_lock(*arg); return 0;
	case PFPC_IOC_RELEASE: return pfpc_release_lock(*arg);
	case PFPC_IOC_SET_RELOAD: pfpc_set_need_reload(*arg); return 0;
	case PFPC_IOC_CLR_RELOAD: pfpc_clr_need_reload_flag(*arg); return 0;
	case PFPC_IOC_CLEANUP: pfpc_cleanup_register(); return 0;
	case PFPC_IOC_LOG:
		printf("LOCK LOG: %s %d %d\n", td->td_proc->p_comm, int(td->td_proc->p_pid), *arg);
		return 0;
	case PFPC_IOC_REQ_UNLOCK: pfpc_req_unlock(*arg); return 0;
	case PFPC_IOC_GET_UNLOCK_REQ: *arg = pfpc_get_unlock_req(*arg); return 0;
	case PFPC_IOC_SET_INFO:
		if (arg[0] >= 0 && arg[0] < pfpc_nslots)
			pfpc_info[arg[0]] = uint32_t(arg[1]);
		return 0;
	default:
		return ENOTTY;
	}
}

cdevsw pfpc_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "ixp", .d_open = pfpc_open,
	.d_close = pfpc_close, .d_ioctl = pfpc_ioctl
};

int
gpio_w_lock(int slot, int *already)
{
	return pfpc_w_lock(slot, already);
}

} // namespace

void
pfpc_init(void *)
{
	switch (pfpc_locks_init(vlx_chassis_max_fpc_slots)) {
	case PFPC_NO_LOCKS: panic("%s No space for pfpc_locks\n", "pfpc_init");
	case PFPC_NO_INFO: panic("%s No space for pfpc_info\n", "pfpc_init");
	default: break;
	}
	gpio_slot_lock = gpio_w_lock;
	gpio_slot_unlock = pfpc_release_lock;
	// At start-up, so that the locks of every process that exits are
	// released, not only after the first clean-up registration.
	(void)EVENTHANDLER_REGISTER(process_exit, clean_up_pfpcs, static_cast<void *>(nullptr),
	    PFPC_EXIT_PRI);
	if (pfpc_node == nullptr)
		pfpc_node = make_dev(&pfpc_cdevsw, 0, 0, 0, 0640, "ixp");
}

SYSINIT(pfpc_init, SI_SUB_PSEUDO, SI_ORDER_ANY, pfpc_init, nullptr);

} // namespace kernel

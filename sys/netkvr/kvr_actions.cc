// The daemons' replication requests on the master engine: registering a
// socket, starting and stopping its replication, and the translations
// between descriptors and handles. The requests reach replicated sockets
// past the routing socket's own permission test, so every handle a
// request names must belong to the requesting process.

#include "netkvr/kvr_actions.h"

#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_sdrl.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Each action first refuses any operation code but its own, then finds a record, either through a
// descriptor of the calling thread or through own_handle, and hands the work to the kvr_sdrl,
// kvr_iha or handle layer. Results go back in the same kvr_event that carried the request, so
// input fields may be overwritten on success. Handles in daemon requests are big-endian and pass
// through from_wire and to_wire; records and events keep them in host order. kvr_actions_init must
// run before the action table and the teardown hook can reach this code.
kvr_handle
from_wire(uint64_t v)
{
	return be64_get(&v);
}

uint64_t
to_wire(kvr_handle h)
{
	uint64_t v;
	// Stores the bytes most significant first, so on a little-endian machine handle 1 comes back
	// as 0x0100000000000000. The result is for a request record only, not for lookups or events.
	be64_put(&v, h);
	return v;
}

// Takes both handles in host order and reads the type, family and identity from k, so it must run
// while the record still exists. Fields not set here keep the blank record's unused values.
void
action_event(int event, kvsock *k, kvr_handle pri, kvr_handle sec)
{
	kvr_event e = kvr_event_blank();
	e.kvr_pri_handle = pri;
	e.kvr_sec_handle = sec;
	e.kvr_arg1 = kvsock_type(k);
	e.kvr_arg2 = kvsock_family(k);
	e.kvr_pid = k->kvs_app_value;
	e.kvr_sock_id = k->kvs_id;
	kvr_report(event, &e);
}

// The live record of a handle the requester owns: 22 for the unknown
// handle, the lookup's error, 1 for another process's.
int
own_handle(kvr_handle h, const kvr_event *rec, kvsock **out)
{
	if (h == kvr_handle_unknown_glob)
		return EINVAL;
	int error = kvr_sys_handle_lookup(&h, out);
	if (error != 0)
		return error;
	// kvs_pid is set by kvr_action_handle_alloc and kvr_action_split. *out is already filled when
	// this test fails, so callers must look at the error before using it.
	if ((*out)->kvs_pid != pid_t(rec->kvr_pid))
		return EPERM;
	return 0;
}

// Gives a primary's registration up: its replication first, so that its
// held records reach the protocol, then the record and its handle.
void
kvr_pri_release(kvsock *k)
{
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED)
		(void)kvr_unreplicate(k, 0, "socket released\n");
	// Reported before either path below, since both may take the record away.
	action_event(KVR_EV_PRI_RELEASE, k, k->kvs_entry.handle, kvr_handle_unknown_glob);
	// With a socket attached, the teardown is left to the socket side. Only a record without one
	// has its handle freed and is destroyed here.
	if (k->kvs_so != nullptr) {
		kvr_sdrl_so_teardown(k->kvs_so, 1);
		return;
	}
	kvr_handle h = k->kvs_entry.handle;
	if (kvr_handles.table != nullptr && h != 0)
		(void)kvr_sys_handle_free(&h);
	kvsock_destroy(k);
}

// The release event is raised for primaries only, and before the teardown. kvr_pri_release raises
// its own event and so calls kvr_sdrl_so_teardown directly; coming through here would report the
// release twice.
void
kvr_sock_teardown(struct socket *so, int notify)
{
	kvsock *k = kvsock_of(so->so_kvr);
	if (k != nullptr && kvs_is_primary(k))
		action_event(KVR_EV_PRI_RELEASE, k, k->kvs_entry.handle, kvr_handle_unknown_glob);
	kvr_sdrl_so_teardown(so, notify);
}

} // namespace

int
kvr_sdrl_fd_to_kvr_sock(int fd, kvsock **out)
{
	*out = nullptr;
	socket *so;
	int error = fgetsock(curthread, fd, &so, nullptr);
	if (error != 0)
		return error;
	kvsock *k = kvsock_of(so->so_kvr);
	// The socket reference is needed only to read so_kvr, and is dropped on both outcomes. *out
	// stays null on every failure.
	fputsock(so);
	if (k == nullptr)
		return ENOENT;
	*out = k;
	return 0;
}

int
kvr_action_handle_alloc(int op, kvr_event *rec)
{
	if (op != KVR_OP_ADD_AND_GET)
		return EINVAL;
	socket *so;
	int error = fgetsock(curthread, rec->kvr_arg1, &so, nullptr);
	if (error != 0)
		return error;
	kvsock *k;
	kvr_handle h;
	if ((error = kvr_sdrl_setup_primary(so, &h, curthread, &k)) != 0) {
		fputsock(so);
		return error;
	}
	// Later requests by handle compare kvs_pid with the requester, so without this own_handle
	// would refuse the process that registered the socket. kvs_app_value is what events show as
	// the pid.
	k->kvs_pid = pid_t(rec->kvr_pid);
	k->kvs_app_value = rec->kvr_pid;
	fputsock(so);
	kvsock *check;
	// Looks the descriptor up again to prove that it now leads to the record just set up; a
	// mismatch means broken kernel state, hence the panic.
	if (kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg1, &check) != 0 || check != k)
		panic("%s: Could not kvr socket extension for fd %d\n", "kvr_action_handle_alloc",
		    rec->kvr_arg1);
	rec->kvr_pri_handle = to_wire(h);
	rec->kvr_sock_id = k->kvs_id;
	action_event(KVR_EV_HANDLE_REGISTER, k, h, kvr_handle_unknown_glob);
	return 0;
}

int
kvr_action_handle_free(int op, kvr_event *rec)
{
	if (op != KVR_OP_DELETE)
		return EINVAL;
	kvsock *k;
	int error = own_handle(from_wire(rec->kvr_pri_handle), rec, &k);
	if (error != 0)
		return error;
	// Ownership is not enough: split gives secondaries the requester's pid too, and they must not
	// go through the primary's release.
	if (!kvs_is_primary(k))
		return EINVAL;
	kvr_pri_release(k);
	return 0;
}

int
kvr_action_replicate(int op, kvr_event *rec)
{
	if (op != KVR_OP_ADD)
		return EINVAL;
	kvr_handle sec = from_wire(rec->kvr_sec_handle);
	if (sec == kvr_handle_unknown_glob)
		return EINVAL;
	kvsock *k;
	int error = kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg1, &k);
	if (error != 0)
		return error;
	// sec is passed by address in host order, and the event below reports whatever it holds after
	// the call.
	if ((error = kvr_iha_pri_sock_init(k, &sec)) != 0)
		return error;
	action_event(KVR_EV_REPLICATE, k, k->kvs_entry.handle, sec);
	return 0;
}

int
kvr_action_unreplicate(int op, kvr_event *rec)
{
	if (op != KVR_OP_DELETE)
		return EINVAL;
	kvsock *k;
	int error = kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg1, &k);
	if (error != 0)
		return error;
	return kvr_iha_pri_sock_uninit(k);
}

int
kvr_action_half_duplex(int op, kvr_event *rec)
{
	if (op != KVR_OP_CHANGE)
		return EINVAL;
	kvsock *k;
	int error = own_handle(from_wire(rec->kvr_pri_handle), rec, &k);
	if (error != 0)
		return error;
	// Only a primary datagram socket sends past replication one way.
	return kvr_sdrl_pri_half_duplex(k);
}

int
kvr_action_split(int op, kvr_event *rec)
{
	if (op != KVR_OP_ADD_AND_GET)
		return EINVAL;
	// This handle is stored as the pair's peer and not looked up here, so own_handle does not
	// apply. It is checked before the split so that a refused request makes no descriptors.
	kvr_handle master = from_wire(rec->kvr_pri_handle);
	if (master == kvr_handle_unknown_glob)
		return EINVAL;
	kvr_handle h;
	int rfd, sfd;
	kvsock *twin;
	int error = kvr_sdrl_sec_split(rec->kvr_arg1, rec->kvr_arg2, &h, &rfd, &sfd, &twin);
	if (error != 0)
		return error;
	kvsock *check;
	if (kvr_sdrl_fd_to_kvr_sock(rfd, &check) != 0 || check != twin)
		panic("%s: Could not kvr socket extension for fd %d\n", "kvr_action_split", rfd);
	// Both halves of the pair get the same peer, state and owner.
	kvsock *pair[2] = {twin, twin->kvs_sibling};
	for (kvsock *k : pair) {
		k->kvs_peer_handle = master;
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNINITIALIZED;
		k->kvs_app_value = rec->kvr_pid;
		k->kvs_pid = pid_t(rec->kvr_pid);
	}
	rec->kvr_sec_handle = to_wire(h);
	// The two descriptors passed in are replaced by the new pair, rfd first and sfd second.
	rec->kvr_arg1 = rfd;
	rec->kvr_arg2 = sfd;
	rec->kvr_sock_id = twin->kvs_id;
	action_event(KVR_EV_SPLIT, twin, master, h);
	return 0;
}

int
kvr_action_merge(int op, kvr_event *rec)
{
	if (op != KVR_OP_CHANGE_AND_GET)
		return EINVAL;
	int fd;
	int error = kvr_sdrl_merge(rec->kvr_arg1, rec->kvr_arg2, &fd);
	if (error != 0)
		return error;
	// Two descriptors come in, and the merged one goes back in kvr_arg1.
	rec->kvr_arg1 = fd;
	return 0;
}

int
kvr_action_close(int op, kvr_event *rec)
{
	if (op != KVR_OP_DELETE)
		return EINVAL;
	// Only the snoop pair of one split: any other descriptor is refused
	// before anything is closed.
	kvsock *twin, *snoop;
	int error = kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg1, &twin);
	// Runs only if the first lookup succeeded; both pointers are used only once error is known to
	// be 0.
	if (error == 0)
		error = kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg2, &snoop);
	if (error != 0)
		return error;
	if (!kvs_is_secondary(twin) || twin->kvs_sibling != snoop)
		return EINVAL;
	return kvr_sdrl_sec_close(rec->kvr_arg1, rec->kvr_arg2);
}

int
kvr_action_fd_to_handle(int op, kvr_event *rec)
{
	if (op != KVR_OP_GET)
		return EINVAL;
	kvsock *k;
	int error = kvr_sdrl_fd_to_kvr_sock(rec->kvr_arg1, &k);
	if (error != 0)
		return error;
	rec->kvr_pri_handle = to_wire(k->kvs_entry.handle);
	return 0;
}

int
kvr_action_handle_to_kvsock(int op, kvr_event *rec)
{
	if (op != KVR_OP_GET)
		return EINVAL;
	kvsock *k;
	// In host order: the callers are inside the kernel.
	int error = own_handle(rec->kvr_pri_handle, rec, &k);
	if (error != 0)
		return error;
	rec->kvr_sock_id = k->kvs_id;
	return 0;
}

void
kvr_actions_init(void *)
{
	// The index is the request code, so the order is part of the interface: code 5 must stay
	// kvr_action_split. A new action also needs KVR_N_ACTIONS raised.
	kvr_action_funcs[0] = kvr_action_handle_alloc;
	kvr_action_funcs[1] = kvr_action_handle_free;
	kvr_action_funcs[2] = kvr_action_replicate;
	kvr_action_funcs[3] = kvr_action_unreplicate;
	kvr_action_funcs[4] = kvr_action_half_duplex;
	kvr_action_funcs[5] = kvr_action_split;
	kvr_action_funcs[6] = kvr_action_merge;
	kvr_action_funcs[7] = kvr_action_close;
	kvr_action_funcs[8] = kvr_action_fd_to_handle;
	kvr_action_funcs[9] = kvr_action_handle_to_kvsock;
	kvr_hooks.teardown = kvr_sock_teardown;
}

SYSINIT(kvr_actions, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, kvr_actions_init, nullptr);

} // namespace kernel

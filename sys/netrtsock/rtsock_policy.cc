// Application policies: the "rtsock" file-association hook that turns a
// message-type program set into a policy block, and the attachment of the
// creating program's policy to each routing socket.

#include "netrtsock/rtsock_policy.h"

#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/fileassoc.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Turns a set of message-type programs into a policy block tied to an executable file, and links
// that block to routing sockets opened by processes running the file. Registration comes first,
// because attaching looks the block up through rts_fileassoc_handle and does nothing while that is
// negative. The add callback builds the block with a mask and a program pointer per report bit,
// which rts_policy_prog later reads for a socket. Attach and detach count users in rpb_inuse, and
// the cleanup callback refuses to free a block while the count is nonzero.
int rts_fileassoc_handle = -1;
int rts_dev_id_handle = -1;

// Indexed by report bit, so the order is fixed. Bits 2 and 4 both name type 7, and bits 3 and 5
// type 8, so one program can serve two bits.
constexpr uint8_t obj2msg_table[RTS_FILTER_BITS] = {
	5, 6, 7, 8, 7, 8, 10, 2, 0, 0,		// 0-9
	13, 19, 20, 1, 30, 14, 0, 45, 27, 0,	// 10-19
	43, 0, 46, 44, 47, 54, 41, 57, 0, 58,	// 20-29
	68, 69, 72, 77, 53, 79, 80, 81, 82, 0,	// 30-39
	0, 0,					// 40-41
};

namespace {

bool
msg_has_prog(const rts_filter_msgset *set, int type)
{
	// One bit per message type, lowest bit first: type 45 is bit 5 of byte 5.
	return (set->rfm_bits[type >> 3] >> (type & 7)) & 1;
}

rts_policy_block *
block_of(rtcb *cb)
{
	auto *a = static_cast<rts_policy_attachment *>(cb->rtcb_policy);
	return a != nullptr ? a->rpa_block : nullptr;
}

} // namespace

int
rts_policy_register()
{
	int slot = fileassoc_register("rtsock", rts_app_policy_cleanup_cb, rts_app_policy_add_cb);
	if (slot < 0) {
		kern_log(LOG_ERR, "rts_policy_register: Unable to register fileassoc hook for rtsock\n");
		return -1;
	}
	rts_fileassoc_handle = slot;
	rts_dev_id_handle = fileassoc_lookup_id("dev-id");
	return 0;
}

rts_policy_block *
rts_policy_filter_set(rts_filter_msgset *set)
{
	if (rts_set_filter_msg_flags(set) != 0)
		return nullptr;
	auto *b = static_cast<rts_policy_block *>(
	    malloc(sizeof(rts_policy_block), M_PCB, M_WAITOK | M_ZERO));
	if (b == nullptr) {
		rts_filter_msg_free(set, nullptr);
		return nullptr;
	}
	// The set has to be in the block before the loop, which reads rfm_bits and rfm_prog from
	// there. Cleanup releases the programs once, through rpb_set, and leaves rpb_prog alone.
	rts_install_msg_filters(&b->rpb_set, set);
	for (int bit = 0; bit < RTS_FILTER_BITS; bit++) {
		int type = obj2msg_table[bit];
		if (type == 0 || !msg_has_prog(&b->rpb_set, type))
			continue;
		b->rpb_prog[bit] = b->rpb_set.rfm_prog[type];
		b->rpb_mask |= uint64_t(1) << bit;
	}
	return b;
}

int
rts_app_policy_add_cb(void **data, size_t *length, int level, void **old)
{
	if (level != FILEASSOC_LEVEL_FILE)
		return 0;
	// The set is copied out of the request: resolving writes into it, and
	// a short datum must not be read past its end.
	rts_filter_msgset set{};
	memcpy(&set, *data, *length < sizeof set ? *length : sizeof set);
	rts_policy_block *b = *length >= sizeof set ? rts_policy_filter_set(&set) : nullptr;
	if (b == nullptr) {
		kern_log(LOG_ERR, "Failed to install rtsock policy filter: Invalid filter\n");
		*old = *data;
		*data = nullptr;
		return EINVAL;
	}
	*old = *data;
	*data = b;
	*length = sizeof *b;
	return 0;
}

int
rts_app_policy_cleanup_cb(void *data, size_t, int level)
{
	if (level != FILEASSOC_LEVEL_FILE || data == nullptr)
		return 0;
	auto *b = static_cast<rts_policy_block *>(data);
	// An attachment still points at this block through rpa_block, so freeing it here would leave
	// that pointer dangling.
	if (b->rpb_inuse != 0) {
		kern_log(LOG_ERR, "rtsock policy in use. Cannot free up\n");
		return EBUSY;
	}
	rts_filter_msg_free(&b->rpb_set, nullptr);
	free(b, M_PCB);
	return 0;
}

int
rts_policy_attach(rtcb *cb, thread *td)
{
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (p == nullptr || p->p_textvp == nullptr || rts_fileassoc_handle < 0)
		return 0;
	size_t length = 0;
	auto *b = static_cast<rts_policy_block *>(
	    fileassoc_lookup(p->p_textvp, rts_fileassoc_handle, &length));
	if (b == nullptr)
		return 0;
	// A "dev-id" hook may be registered after the routing socket started.
	if (rts_dev_id_handle < 0)
		rts_dev_id_handle = fileassoc_lookup_id("dev-id");
	uint16_t dev_id = 0;
	if (rts_dev_id_handle >= 0) {
		size_t idlen = 0;
		void *id = fileassoc_lookup(p->p_textvp, rts_dev_id_handle, &idlen);
		if (id != nullptr) {
			// A missing id leaves dev_id at 0, but one that is not two bytes long fails the
			// attach. Nothing is allocated or counted yet, so there is nothing to undo.
			if (idlen != sizeof dev_id)
				return EINVAL;
			memcpy(&dev_id, id, sizeof dev_id);
		}
	}
	auto *a = static_cast<rts_policy_attachment *>(
	    malloc(sizeof(rts_policy_attachment), M_TEMP, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOBUFS;
	a->rpa_usage.dev_id = dev_id;
	a->rpa_block = b;
	b->rpb_inuse++;
	cb->rtcb_policy = a;
	return 0;
}

void
rts_policy_detach(rtcb *cb)
{
	auto *a = static_cast<rts_policy_attachment *>(cb->rtcb_policy);
	if (a == nullptr)
		return;
	a->rpa_block->rpb_inuse--;
	cb->rtcb_policy = nullptr;
	free(a, M_TEMP);
}

rts_filter_prog *
rts_policy_prog(rtcb *cb, int bit, bool *has_policy)
{
	rts_policy_block *b = block_of(cb);
	*has_policy = b != nullptr;
	// The range test precedes the shift, which is undefined for a negative or too large count.
	// has_policy is already set, so the caller can tell a policy without this program from no
	// policy.
	if (b == nullptr || bit < 0 || bit >= RTS_FILTER_BITS || !((b->rpb_mask >> bit) & 1))
		return nullptr;
	return b->rpb_prog[bit];
}

rts_filter_msgset *
rts_policy_filters(rtcb *cb)
{
	rts_policy_block *b = block_of(cb);
	return b != nullptr ? &b->rpb_set : nullptr;
}

} // namespace kernel

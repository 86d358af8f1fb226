// The pending-bundle tree: a member link may name its bundle before the
// bundle unit exists; it waits on the name's node until the bundle comes.

#include "net/ml/if_mlsubr.h"

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

// Nodes are keyed by bundle name. A member is listed in two steps, the name's node first and then
// the unit in one of its 16 places; unlisting the last unit leaves the node in the tree.
patroot ml_pending_pat_root;
bool ml_pending_patricia_tree_initialized;

void
ml_init_pending_patricia_tree_root()
{
	if (ml_pending_patricia_tree_initialized)
		return;
	(void)patricia_root_init(&ml_pending_pat_root, false, 0, 0);
	ml_pending_patricia_tree_initialized = true;
}

namespace {

// The key is the name with its terminating NUL, at most 15 bytes.
int
name_len(const char *name)
{
	if (name == nullptr)
		return -1;
	// Looking one byte past the limit tells a 15-byte name, which fits, from a longer one, which
	// is refused, without reading further.
	size_t n = strnlen(name, ML_NAME_MAX + 1);
	return n > size_t(ML_NAME_MAX) ? -1 : int(n);
}

// "ab" gives 3 bytes, 14 characters give 15, and 15 characters also give 15, with no NUL in the
// key. The NUL keeps a short name from being a prefix of a longer one.
uint16_t
key_bytes(int len)
{
	return uint16_t(len < ML_NAME_MAX ? len + 1 : ML_NAME_MAX);
}

ml_pending *
lookup(const char *name, int len)
{
	ml_init_pending_patricia_tree_root();
	return reinterpret_cast<ml_pending *>(patricia_get(&ml_pending_pat_root, key_bytes(len), name));
}

} // namespace

ml_pending *
ml_get_bundle_from_name(const char *name)
{
	int len = name_len(name);
	if (len <= 0)
		return nullptr;
	return lookup(name, len);
}

int
ml_bundle_pending_tree_op(const char *name, int op)
{
	if (op != ML_OP_ADD && op != ML_OP_DELETE)
		return -EINVAL;
	int len = name_len(name);
	if (len < 0)
		return 0;
	ml_pending *p = lookup(name, len);
	if (op == ML_OP_DELETE) {
		if (p != nullptr) {
			// The node is freed only once the tree has let go of it. Its list of waiting units
			// goes with it, and they are not told.
			if (patricia_delete(&ml_pending_pat_root, &p->mp_node) == 0)
				return -EINVAL;
			free(p, M_IFFAMILY);
		}
		return 1;
	}
	if (p != nullptr)
		return 1;
	p = static_cast<ml_pending *>(malloc(sizeof(*p), M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return 0;
	// The NUL is not copied; M_ZERO has already put it there.
	memcpy(p->mp_name, name, size_t(len));
	// The length must be set before the add and match the one lookup uses, or the name would not
	// be found again.
	patricia_node_init_length(&p->mp_node, key_bytes(len));
	if (patricia_add(&ml_pending_pat_root, &p->mp_node) == 0) {
		free(p, M_IFFAMILY);
		return -EINVAL;
	}
	return 1;
}

int
ml_ifl_pending_tree_op(const char *name, ifl *l, int op)
{
	if (op != ML_OP_ADD && op != ML_OP_DELETE)
		return -EINVAL;
	ml_pending *p = ml_get_bundle_from_name(name);
	if (p == nullptr)
		return op == ML_OP_DELETE ? 1 : 0;
	// The first free place is only remembered until the whole list has been searched: with the
	// unit in place 1 and place 0 empty, an add returns 1 without listing it twice.
	ifl **free_slot = nullptr;
	for (ifl *&s : p->mp_links) {
		if (s == l) {
			if (op == ML_OP_DELETE)
				s = nullptr;
			return 1;
		}
		if (s == nullptr && free_slot == nullptr)
			free_slot = &s;
	}
	if (op == ML_OP_DELETE)
		return 1;
	if (free_slot == nullptr)
		return 0;
	*free_slot = l;
	return 1;
}

int
ml_handle_bundle_ifl_patricia_op(const char *name, ifl *l, int op)
{
	ml_init_pending_patricia_tree_root();
	if (op == ML_OP_ADD) {
		int r = ml_bundle_pending_tree_op(name, ML_OP_ADD);
		// Only 1 means success, so both 0 and a negative error stop here before the unit is
		// listed.
		if (r != 1)
			return r;
		return ml_ifl_pending_tree_op(name, l, ML_OP_ADD);
	}
	if (op == ML_OP_DELETE)
		return ml_ifl_pending_tree_op(name, l, ML_OP_DELETE);
	return -EINVAL;
}

} // namespace kernel

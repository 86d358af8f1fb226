// A page's membership of its object (a top-down splay tree keyed by index
// plus a list in index order), and the valid and dirty bits of its
// 512-byte blocks.

#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

// Vnode holds while a vnode object has resident pages; the vnode layer is
// not linked in yet.
[[gnu::weak]] void vhold(vnode *vp);
[[gnu::weak]] void vdrop(vnode *vp);

vm_page_t
vm_page_splay(vm_pindex_t pindex, vm_page_t root)
{
	if (root == nullptr)
		return nullptr;
	vm_page dummy;
	dummy.left = dummy.right = nullptr;
	vm_page_t lefttreemax = &dummy, righttreemin = &dummy;
	for (;;) {
		if (pindex < root->pindex) {
			vm_page_t y = root->left;
			if (y == nullptr)
				break;
			if (pindex < y->pindex) {
				// Rotate right.
				root->left = y->right;
				y->right = root;
				root = y;
				if ((y = root->left) == nullptr)
					break;
			}
			// Link into the new root's right tree.
			righttreemin->left = root;
			righttreemin = root;
			root = y;
		} else if (pindex > root->pindex) {
			vm_page_t y = root->right;
			if (y == nullptr)
				break;
			if (pindex > y->pindex) {
				// Rotate left.
				root->right = y->left;
				y->left = root;
				root = y;
				if ((y = root->right) == nullptr)
					break;
			}
			// Link into the new root's left tree.
			lefttreemax->right = root;
			lefttreemax = root;
			root = y;
		} else {
			break;
		}
	}
	// Assemble the new root.
	lefttreemax->right = root->left;
	righttreemin->left = root->right;
	root->left = dummy.right;
	root->right = dummy.left;
	return root;
}

void
vm_page_insert(vm_page_t m, vm_object_t object, vm_pindex_t pindex)
{
	if (m->object != nullptr)
		panic("vm_page_insert: page already inserted");
	m->object = object;
	m->pindex = pindex;

	vm_page_t root = object->root;
	if (root == nullptr) {
		m->left = m->right = nullptr;
		object->page_list.insert_tail(m);
	} else {
		root = vm_page_splay(pindex, root);
		if (pindex < root->pindex) {
			m->left = root->left;
			m->right = root;
			root->left = nullptr;
			object->page_list.insert_before(root, m);
		} else if (pindex == root->pindex) {
			object->root = root;
			m->object = nullptr;
			panic("vm_page_insert: offset already allocated");
		} else {
			m->right = root->right;
			m->left = root;
			root->right = nullptr;
			object->page_list.insert_after(root, m);
		}
	}
	object->root = m;
	object->generation++;
	if (object->resident_page_count++ == 0 && object->type == OBJT_VNODE &&
	    vhold != nullptr)
		vhold(static_cast<vnode *>(object->handle));
	if (m->flags & PG_WRITEABLE)
		vm_object_set_writeable_dirty(object);
}

void
vm_page_remove(vm_page_t m)
{
	vm_object_t object = m->object;
	if (object == nullptr)
		return;
	if (m->flags & PG_BUSY) {
		vm_page_flag_clear(m, PG_BUSY);
		vm_page_flash(m);
	}

	vm_page_t root;
	if (m != object->root)
		vm_page_splay(m->pindex, object->root);
	if (m->left == nullptr) {
		root = m->right;
	} else {
		root = vm_page_splay(m->pindex, m->left);
		root->right = m->right;
	}
	object->root = root;
	object->page_list.remove(m);

	object->generation++;
	if (--object->resident_page_count == 0 && object->type == OBJT_VNODE &&
	    vdrop != nullptr)
		vdrop(static_cast<vnode *>(object->handle));
	m->object = nullptr;
}

vm_page_t
vm_page_lookup(vm_object_t object, vm_pindex_t pindex)
{
	vm_page_t m = object->root;
	if (m != nullptr && m->pindex != pindex) {
		m = vm_page_splay(pindex, m);
		object->root = m;
		if (m->pindex != pindex)
			m = nullptr;
	}
	return m;
}

void
vm_page_rename(vm_page_t m, vm_object_t new_object, vm_pindex_t new_pindex)
{
	vm_page_remove(m);
	vm_page_insert(m, new_object, new_pindex);
	if (m->queue != PQ_NONE && vm_page_queue_is_cache(m))
		vm_page_deactivate(m);
	vm_page_dirty(m);
}

uint8_t
vm_page_bits(int base, int size)
{
	if (size == 0)
		return 0;
	int first_bit = base >> DEV_BSHIFT;
	int last_bit = (base + size - 1) >> DEV_BSHIFT;
	return static_cast<uint8_t>((2 << last_bit) - (1 << first_bit));
}

void
vm_page_set_validclean(vm_page_t m, int base, int size)
{
	if (size == 0)
		return;
	// A partly covered block that is not yet valid must not expose stale
	// bytes once marked valid: zero the part outside the range.
	int frag = base & ~(DEV_BSIZE - 1);
	if (base != frag && (m->valid & (1 << (base >> DEV_BSHIFT))) == 0)
		pmap_zero_page_area(m, frag, base - frag);
	int endoff = base + size;
	frag = endoff & ~(DEV_BSIZE - 1);
	if (endoff != frag && (m->valid & (1 << (endoff >> DEV_BSHIFT))) == 0)
		pmap_zero_page_area(m, endoff, DEV_BSIZE - (endoff & (DEV_BSIZE - 1)));

	uint8_t pagebits = vm_page_bits(base, size);
	m->valid |= pagebits;
	m->dirty &= ~pagebits;
	if (base == 0 && size == PAGE_SIZE) {
		pmap_clear_modify(m);
		vm_page_flag_clear(m, PG_NOSYNC);
	}
}

void
vm_page_clear_dirty(vm_page_t m, int base, int size)
{
	m->dirty &= ~vm_page_bits(base, size);
}

void
vm_page_set_invalid(vm_page_t m, int base, int size)
{
	uint8_t bits = vm_page_bits(base, size);
	m->valid &= ~bits;
	m->dirty &= ~bits;
	if (m->object != nullptr)
		m->object->generation++;
}

void
vm_page_zero_invalid(vm_page_t m, int mark_valid)
{
	// One zeroing call per maximal run of invalid blocks.
	int b = 0;
	for (int i = 0; i <= PAGE_SIZE / DEV_BSIZE; i++) {
		if (i == PAGE_SIZE / DEV_BSIZE || (m->valid & (1 << i))) {
			if (i > b)
				pmap_zero_page_area(m, b << DEV_BSHIFT, (i - b) << DEV_BSHIFT);
			b = i + 1;
		}
	}
	if (mark_valid)
		m->valid = VM_PAGE_BITS_ALL;
}

int
vm_page_is_valid(vm_page_t m, int base, int size)
{
	uint8_t bits = vm_page_bits(base, size);
	return m->valid != 0 && (m->valid & bits) == bits ? 1 : 0;
}

void
vm_page_dirty(vm_page_t m)
{
	m->dirty = VM_PAGE_BITS_ALL;
}

void
vm_page_test_dirty(vm_page_t m)
{
	if (m->dirty != VM_PAGE_BITS_ALL && pmap_is_modified(m))
		vm_page_dirty(m);
}

} // namespace kernel

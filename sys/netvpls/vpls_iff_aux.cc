// The family aux of every VPLS family: kept by logical-interface index,
// linked into its table's instance list while the family is up, and the
// instance callbacks that hear of every join and leave.

#include "net/if_var.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

itable32 *vpls_iff_aux_table;
vpls_instance_cb_rec vpls_instance_cb;

namespace {

const char *
ifl_dev_name(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "---";
}

uint32_t
ifl_unit_of(const ifl *l)
{
	return l != nullptr ? l->ifl_unit : 0;
}

void
instance_link(vrtb *t, vpls_iff_aux *aux)
{
	vpls_instance_list &list = t->vrtb_instance_list;
	aux->viff_instance_link.next = nullptr;
	aux->viff_instance_link.prevp = list.tail != nullptr ?
	    &list.tail->viff_instance_link.next : &list.head;
	*aux->viff_instance_link.prevp = aux;
	list.tail = aux;
}

void
instance_unlink(vrtb *t, vpls_iff_aux *aux)
{
	vpls_instance_list &list = t->vrtb_instance_list;
	vpls_link &link = aux->viff_instance_link;
	if (link.prevp == nullptr)
		return;	// never joined
	*link.prevp = link.next;
	if (link.next != nullptr)
		link.next->viff_instance_link.prevp = link.prevp;
	else
		list.tail = link.prevp == &list.head ? nullptr :
		    reinterpret_cast<vpls_iff_aux *>(reinterpret_cast<uint8_t *>(link.prevp) -
			offsetof(vpls_iff_aux, viff_instance_link.next));
	link.next = nullptr;
	link.prevp = nullptr;
}

} // namespace

vrtb *
vrtb_find(uint16_t index)
{
	return vrtb_of(rt_table_find(VPLS_AF, index));
}

void
vpls_iff_aux_init()
{
	vpls_iff_aux_table = itable32_create(0, 0);
	kassert(vpls_iff_aux_table != NULL);
	// As large as the logical-interface table, lowest index first.
	if (iftable[0] != nullptr)
		itable32_set_maxindex(vpls_iff_aux_table, iftable[0]->max);
	itable32_set_packed(vpls_iff_aux_table, 1);
}

vpls_iff_aux *
vpls_iff_aux_get(uint32_t ifl_index)
{
	return static_cast<vpls_iff_aux *>(itable32_lookup(vpls_iff_aux_table, ifl_index));
}

int
vpls_iff_aux_op(iff *f, int op, uint32_t ifl_index, uint8_t ce_facing)
{
	const ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (ifl_index == 0) {
		kern_log(LOG_DEBUG, "%s: Invalid ifl index 0 for %s.%d, op=%d\n", "vpls_iff_aux_op",
		    ifl_dev_name(l), int(ifl_unit_of(l)), op);
		return EINVAL;
	}
	vpls_iff_aux *aux = vpls_iff_aux_get(ifl_index);
	switch (op) {
	case 1: {
		if (aux != nullptr)
			return EEXIST;
		aux = static_cast<vpls_iff_aux *>(
		    malloc(sizeof(vpls_iff_aux), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (aux == nullptr)
			return ENOMEM;
		aux->viff_iff = f;
		aux->viff_ce_facing = ce_facing;
		aux->viff_irb_nhids.next = aux->viff_irb_nhids.prev = &aux->viff_irb_nhids;
		int error = itable32_insert(vpls_iff_aux_table, aux, ifl_index);
		if (error != 0) {
			kern_log(LOG_DEBUG, "%s:Cannot add aux iff entry for ifl=%s.%d idx %u err = %d\n",
			    "vpls_iff_aux_op", ifl_dev_name(l), int(ifl_unit_of(l)), ifl_index, error);
			free(aux, M_IFFAMILY);
			return error;
		}
		return 0;
	}
	case 2:
		return aux != nullptr ? 0 : ENOENT;
	case 3:
		if (aux == nullptr) {
			kern_log(LOG_ERR, "%s: Cannot find aux entry for %s.%d to delete\n",
			    "vpls_iff_aux_op", ifl_dev_name(l), int(ifl_unit_of(l)));
			return ENOENT;
		}
		// Its learnt addresses went first, with its common data.
		kassert(!aux->viff_num_learnt);
		if (aux->viff_irb_nhids.next != &aux->viff_irb_nhids)
			kern_log(LOG_ERR, "%s: IRB nexthop id list not empty for %s.%d during deletion\n",
			    "vpls_iff_aux_op", ifl_dev_name(l), int(ifl_unit_of(l)));
		itable32_remove(vpls_iff_aux_table, ifl_index);
		free(aux, M_IFFAMILY);
		return 0;
	default:
		return EINVAL;
	}
}

int
vpls_iff_aux_table_walk(int (*fn)(void *arg, vpls_iff_aux *aux), void *arg)
{
	uint32_t index = 0;
	// Index 0 is never an aux's, but the walk starts there all the same.
	void *p = itable32_getnext(vpls_iff_aux_table, nullptr, &index, ITABLE_WALK_ALL);
	while (p != nullptr) {
		if (int r = fn(arg, static_cast<vpls_iff_aux *>(p)))
			return r;
		uint32_t after = index;
		p = itable32_getnext(vpls_iff_aux_table, &after, &index, ITABLE_WALK_ALL);
	}
	return 0;
}

void
vpls_iff_aux_rtb_list_update(vpls_iff_aux *aux, int op)
{
	iff *f = aux->viff_iff;
	vrtb *t = vrtb_find(f->iff_rtbindex);
	kassert(t);	// "vrtb"
	switch (op) {
	case 1: instance_link(t, aux); break;
	case 3: instance_unlink(t, aux); break;
	default:
		kern_log(LOG_ERR, "%s:Called with invalid op %d\n", "vpls_iff_aux_rtb_list_update",
		    op);
		return;
	}
	for (const vpls_instance_slot &s : vpls_instance_cb.virc_data)
		if (s.fn != nullptr)
			s.fn(t, f, op, s.arg);
}

int
vpls_register_ifl_record_cb(vpls_instance_fn fn, void *arg, int op)
{
	vpls_instance_slot *free_slot = nullptr;
	vpls_instance_slot *mine = nullptr;
	for (vpls_instance_slot &s : vpls_instance_cb.virc_data) {
		if (s.fn == fn && fn != nullptr)
			mine = &s;
		else if (s.fn == nullptr && free_slot == nullptr)
			free_slot = &s;
	}
	switch (op) {
	case 1:
		if (mine != nullptr)
			return EEXIST;
		if (free_slot == nullptr)
			return ENOMEM;
		*free_slot = {fn, arg};
		return 0;
	case 3:
		if (mine == nullptr)
			return ENOENT;
		*mine = {nullptr, nullptr};
		return 0;
	default:
		return EINVAL;
	}
}

int
vpls_walk_rt_inst_ifls(uint16_t table_index, uint32_t flags, int (*fn)(ifl *l, void *arg),
    void *arg)
{
	vrtb *t = vrtb_find(table_index);
	if (t == nullptr) {
		kern_log(LOG_DEBUG, "Invalid rtb id %u; no such VPLS route table\n", table_index);
		return -1;
	}
	for (vpls_iff_aux *a = t->vrtb_instance_list.head; a != nullptr;) {
		vpls_iff_aux *next = a->viff_instance_link.next;	// fn may make it leave
		uint32_t want = a->viff_ce_facing ? VPLS_WALK_CE : VPLS_WALK_OTHERS;
		if ((flags & want) && fn(a->viff_iff->iff_ifl, arg) != 0)
			return 1;
		a = next;
	}
	return 0;
}

iff *
vpls_ifl_family(const ifl *l)
{
	return l != nullptr ? iff_find(const_cast<ifl *>(l), VPLS_AF) : nullptr;
}

int
vpls_iff_set_interface_nh(uint32_t ifl_index, rnh *nh, uint16_t route_flags)
{
	iff *f = vpls_ifl_family(ifl_by_index(ifl_index));
	vpls_iff_aux *aux = f != nullptr ? vpls_iff_aux_get(ifl_index) : nullptr;
	if (aux == nullptr)
		return ENOENT;
	if (aux->viff_interface_nh.nh == nh && aux->viff_interface_nh.flags == route_flags)
		return 0;
	aux->viff_interface_nh = {nh, route_flags};
	iff_change(f);
	return 0;
}

int
vpls_iff_get_interface_nh(uint32_t ifl_index, uint16_t *flags16, rnh **nh)
{
	iff *f = vpls_ifl_family(ifl_by_index(ifl_index));
	vpls_iff_aux *aux = f != nullptr ? vpls_iff_aux_get(ifl_index) : nullptr;
	if (aux == nullptr || aux->viff_interface_nh.nh == nullptr)
		return ENOENT;
	*nh = aux->viff_interface_nh.nh;
	if (flags16 != nullptr)
		*flags16 = aux->viff_interface_nh.flags;
	return 0;
}

} // namespace kernel

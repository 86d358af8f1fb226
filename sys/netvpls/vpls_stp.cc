// The families of each spanning-tree index. The heads are kept here, by
// index, so the STP records need to know nothing of VPLS.

#include "netvpls/vpls_stp.h"

#include "net/if_stp.h"
#include "net/if_var.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

struct stp_head {
	vpls_iff_aux *first;
};

itable32 *stp_heads;

stp_head *
head_of(uint16_t index, bool make)
{
	if (stp_heads == nullptr) {
		if (!make)
			return nullptr;
		stp_heads = itable32_create(0, 0);
		if (stp_heads == nullptr)
			return nullptr;
	}
	auto *h = static_cast<stp_head *>(itable32_lookup(stp_heads, index));
	if (h != nullptr || !make)
		return h;
	h = static_cast<stp_head *>(malloc(sizeof(stp_head), M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (h != nullptr && itable32_insert(stp_heads, h, index) != 0) {
		free(h, M_IFFAMILY);
		h = nullptr;
	}
	return h;
}

bool
linked(const vpls_iff_aux *aux)
{
	return aux->viff_stp_link.prevp != nullptr;
}

int
link(vpls_iff_aux *aux, uint16_t index)
{
	if (stp_by_index(index) == nullptr)
		return ENOENT;
	stp_head *h = head_of(index, true);
	if (h == nullptr)
		return ENOMEM;
	vpls_link &l = aux->viff_stp_link;
	l.next = h->first;
	if (l.next != nullptr)
		l.next->viff_stp_link.prevp = &l.next;
	l.prevp = &h->first;
	h->first = aux;
	aux->viff_stp_index = index;
	return 0;
}

void
unlink(vpls_iff_aux *aux)
{
	vpls_link &l = aux->viff_stp_link;
	if (l.prevp == nullptr)
		return;
	*l.prevp = l.next;
	if (l.next != nullptr)
		l.next->viff_stp_link.prevp = l.prevp;
	l.next = nullptr;
	l.prevp = nullptr;
}

} // namespace

int
vpls_iff_stp_attach(iff *, vpls_iff_aux *aux, ifd *)
{
	if (vpls_replica() || !stp_product_has_lc() || aux->viff_stp_index == 0 || linked(aux))
		return 0;
	return link(aux, aux->viff_stp_index);
}

int
vpls_iff_stp_update(iff *, vpls_iff_aux *aux, const uint16_t *index, bool *changed)
{
	if (linked(aux) && aux->viff_stp_index == *index)
		return 0;
	if (stp_by_index(*index) == nullptr)
		return ENOENT;
	const uint16_t was = aux->viff_stp_index;
	const bool was_linked = linked(aux);
	unlink(aux);
	if (int error = link(aux, *index); error != 0) {
		// Back where it was: its old record still stands.
		if (was_linked)
			(void)link(aux, was);
		aux->viff_stp_index = was;
		return error;
	}
	if (changed != nullptr)
		*changed = true;
	return 0;
}

void
vpls_iff_stp_detach(iff *, vpls_iff_aux *aux)
{
	unlink(aux);
}

void
vpls_iff_stp_cleanup(const stp_forw_state *record, bool reassign, uint16_t index)
{
	stp_head *h = head_of(record->index, false);
	if (h == nullptr)
		return;
	// The record is going (its index is no longer valid): a family can
	// only follow another record that stands.
	const bool move = reassign && index != record->index && stp_by_index(index) != nullptr;
	while (vpls_iff_aux *aux = h->first) {
		unlink(aux);
		aux->viff_stp_index = 0;
		if (move)
			(void)link(aux, index);
		if (reassign && aux->viff_iff != nullptr)
			iff_change(aux->viff_iff);
	}
}

void
vpls_stp_record_going(const stp_forw_state *record, bool reassign)
{
	// Our devices keep no STP index of their own, so the first family's
	// device names none: the families are let go (and told), not moved.
	vpls_iff_stp_cleanup(record, reassign, 0);
}

vpls_iff_aux *
vpls_stp_families(uint16_t index)
{
	stp_head *h = head_of(index, false);
	return h != nullptr ? h->first : nullptr;
}

} // namespace kernel

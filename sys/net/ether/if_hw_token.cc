// The hardware tokens of Ethernet units. The unit record has no word for
// the token, so the units holding one are kept here, by unit index; a
// unit holds a token only while it has a layer-3 family, and a unit with
// families is never deleted, so an entry never outlives its unit.

#include "net/ether/if_hw_token.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

const hw_token_ops *hw_token_procs;

namespace {

struct hw_token_entry {
	hw_token_entry *next;
	uint32_t ifl_index;
	uint32_t token;
};
hw_token_entry *hw_tokens;

hw_token_entry **
slot_of(const ifl *l)
{
	hw_token_entry **p = &hw_tokens;
	while (*p != nullptr && (*p)->ifl_index != l->ifl_index)
		p = &(*p)->next;
	return p;
}

bool
layer3(uint8_t af)
{
	return af == 2 || af == 28 || af == 37;
}

} // namespace

int
iff_get_l3iff_count(ifl *l)
{
	int n = 0;
	for (iff *f = l != nullptr ? l->ifl_families : nullptr; f != nullptr; f = f->iff_next)
		n += layer3(f->iff_af);
	return n;
}

uint32_t
ether_ifl_hw_token(const ifl *l)
{
	hw_token_entry *e = l != nullptr ? *slot_of(l) : nullptr;
	return e != nullptr ? e->token : HW_TOKEN_NONE;
}

int
ether_iff_hw_token_proc(ifl *l, int op, int count_after, int count_before)
{
	if (hw_token_procs == nullptr)
		return 2;
	if (op == 1 && count_after == 1 && count_before == 0) {
		uint32_t token = HW_TOKEN_NONE;
		if (int error = hw_token_procs->alloc(&token))
			return error;
		auto *e = static_cast<hw_token_entry *>(
		    malloc(sizeof(hw_token_entry), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (e == nullptr) {
			(void)hw_token_procs->release(token);
			return ENOMEM;
		}
		e->ifl_index = l->ifl_index;
		e->token = token;
		e->next = hw_tokens;
		hw_tokens = e;
		ifl_change(l, IFL_CHANGE_HW_TOKEN);
		return 0;
	}
	if (op == 3 && count_after == 0 && count_before == 1) {
		hw_token_entry **p = slot_of(l);
		hw_token_entry *e = *p;
		if (e == nullptr)
			return 0;	// the provider came after the unit took its family
		int error = hw_token_procs->release(e->token);
		*p = e->next;
		free(e, M_IFLOGICAL);
		ifl_change(l, IFL_CHANGE_HW_TOKEN);
		return error;
	}
	return 0;
}

} // namespace kernel

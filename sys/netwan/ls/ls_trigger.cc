// Trigger links of link-services devices (ls_trigger.h).

#include "netwan/ls/ls_trigger.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_ctlr_media.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps, per link-services device, a list of the names of devices whose link defect follows it,
// and raises or clears that defect on demand. if_pfe_ls_mfr_ifd_config_trigger_links checks an
// option value and fills the device's trigger_list, and the small readers answer from it.
// if_pfe_ls_trigger_link_update looks each name up afresh, so a listed device may come and go
// between calls. An entry stays on the lists chain from the first accepted value until
// ls_trigger_forget.
struct trigger_list {
	const ifd *tl_ifd;
	uint8_t tl_no_term_req;
	int tl_count;
	char tl_names[LS_TRIGGER_MAX][LS_TRIGGER_NAME_LEN + 1];
	trigger_list *tl_next;
};

trigger_list *lists;

trigger_list *
list_of(const ifd *d)
{
	trigger_list *t = lists;
	while (t != nullptr && t->tl_ifd != d)
		t = t->tl_next;
	return t;
}

} // namespace

int
if_pfe_ls_mfr_ifd_config_trigger_links(ifd *d, const uint8_t *v, uint32_t n)
{
	if (d == nullptr || v == nullptr || n < 4)
		return EINVAL;
	uint16_t count;
	memcpy(&count, v + 2, 2);
	// The count is bounded before a length is computed from it. Two names need 4 + 2 * 32 = 68
	// bytes, so n of 67 is refused. Both tests come before any store, which leaves an earlier list
	// intact.
	if (count > LS_TRIGGER_MAX || 4 + uint32_t(count) * LS_TRIGGER_NAME_LEN > n)
		return EINVAL;
	trigger_list *t = list_of(d);
	if (t == nullptr) {
		t = static_cast<trigger_list *>(malloc(sizeof(trigger_list), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (t == nullptr)
			return ENOMEM;
		t->tl_ifd = d;
		t->tl_next = lists;
		lists = t;
	}
	t->tl_no_term_req = v[0];
	t->tl_count = count;
	// Clearing the whole array drops the names of a longer earlier list and leaves the extra byte
	// of each entry zero, so a name filling all 32 bytes is still terminated.
	memset(t->tl_names, 0, sizeof t->tl_names);
	// The names as they came, cut at 32 bytes.
	for (int i = 0; i < count; i++)
		memcpy(t->tl_names[i], v + 4 + i * LS_TRIGGER_NAME_LEN, LS_TRIGGER_NAME_LEN);
	return 0;
}

int
ls_trigger_count(const ifd *d)
{
	const trigger_list *t = list_of(d);
	return t != nullptr ? t->tl_count : 0;
}

const char *
ls_trigger_name(const ifd *d, int i)
{
	const trigger_list *t = list_of(d);
	return t != nullptr && i >= 0 && i < t->tl_count ? t->tl_names[i] : nullptr;
}

bool
ls_trigger_no_term_req(const ifd *d)
{
	const trigger_list *t = list_of(d);
	return t != nullptr && t->tl_no_term_req != 0;
}

void
ls_trigger_forget(const ifd *d)
{
	for (trigger_list **p = &lists; *p != nullptr; p = &(*p)->tl_next) {
		if ((*p)->tl_ifd == d) {
			trigger_list *t = *p;
			*p = t->tl_next;
			free(t, M_DEVBUF);
			return;
		}
	}
}

int
if_pfe_ls_trigger_link_update(ifd *d, int defect)
{
	static const char fn[] = "if_pfe_ls_trigger_link_update";
	const trigger_list *t = list_of(d);
	for (int i = 0; t != nullptr && i < t->tl_count; i++) {
		const char *name = t->tl_names[i];
		ifd *m = ifd_find(name, int(strnlen(name, LS_TRIGGER_NAME_LEN)));
		if (m == nullptr)
			continue;
		// Only a raise is skipped: a clear still goes through, so a defect raised before the flag
		// was set can be taken back.
		if (defect != 0 && (m->ifd_ifflags & IFD_APS_DISABLE) != 0) {
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s:(%s #%u) - Skipping ifd idx %u defect %d\n", fn,
				    d->ifd_name, unsigned(d->ifd_index), unsigned(m->ifd_index), defect);
			continue;
		}
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s:(%s #%d) - Update ifd idx %d defect %d\n", fn,
			    d->ifd_name, int(d->ifd_index), int(m->ifd_index), defect);
		// The link-defect word: a SONET port's update flags, whose bit 0
		// the port's full update sends as line AIS insertion.
		if_ctlr_media_rec *rec = if_pfe_get_media(m);
		media_sonet_block *b = rec != nullptr ? rec->media_sonet : nullptr;
		if (b == nullptr)
			continue;
		if (defect != 0)
			b->ms_update_flags |= 1;
		else
			b->ms_update_flags &= uint16_t(~1u);
		ifd_change(m, 0x10);
	}
	return 0;
}

} // namespace kernel

// Letting CoS state go: a logical interface's or a device's when the
// interface layer removes it, and the whole store on the clear request.
// Each object's delete is published (the hooks) before it is freed; an
// interface or device clean-up stops at the first failing publication,
// what it released already being gone.

#include "net/cos/cos_store.h"

#include "net/if_var.h"
#include "sys/itable.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t device_policy_types[] = {COS_POLICY_FINAL, COS_POLICY_CHASSIS,
    COS_POLICY_INPUT};

template <typename F, typename... A>
int
detach(F cos_report_hooks::*hook, A... args)
{
	if (cos_reports == nullptr || cos_reports->*hook == nullptr)
		return 0;
	return (cos_reports->*hook)(args...);
}

// One policy slot of an interface: publish, empty, release.
int
clean_policy_slot(cos_policy_table **slot, bool stop)
{
	if (*slot == nullptr)
		return 0;
	if (int error = detach(&cos_report_hooks::policy_detach, *slot); error && stop)
		return error;
	cos_policy_table *p = *slot;
	*slot = nullptr;
	rts_cos_policy_release(p);
	return 0;
}

int
clean_limiter(cos_policer_table **slot, int (*cos_report_hooks::*hook)(cos_policer_table *),
    bool stop)
{
	if (*slot == nullptr)
		return 0;
	if (int error = detach(hook, *slot); error && stop)
		return error;
	cos_policer_table *p = *slot;
	*slot = nullptr;
	free(p, M_COS);
	return 0;
}

// stop: a failing publication stops the clean-up (else it is ignored).
int
clean_cosinfo(cos_info *ci, bool stop)
{
	for (int t = 0; t < COS_CLASS_TYPES; t++) {
		bool fixed = t == COS_CLASS_FIXED;
		if (ci->cls[t].number != (fixed ? COS_FIXED_UNBOUND : 0)) {
			if (int error = detach(&cos_report_hooks::class_map_detach, ci, t); error && stop)
				return error;
			ci->cls[t].number = fixed ? COS_FIXED_UNBOUND : 0;
			ci->cls[t].param = 0;
		}
		for (int s = 0; s < COS_REWRT_SLOTS; s++) {
			if (ci->rewrt[t][s].number == 0)
				continue;
			if (int error = detach(&cos_report_hooks::rewrt_map_detach, ci, t, s);
			    error && stop)
				return error;
			ci->rewrt[t][s].number = 0;
			ci->rewrt[t][s].param = 0;
		}
	}
	if (int error = clean_policy_slot(&ci->policy, stop))
		return error;
	if (int error = clean_policy_slot(&ci->input_policy, stop))
		return error;
	for (int v = 1; v < COS_VC_SLOTS; v++)
		if (int error = clean_policy_slot(&ci->vc[v], stop))
			return error;
	if (int error = clean_limiter(&ci->policer, &cos_report_hooks::policer_detach, stop))
		return error;
	if (int error = clean_limiter(&ci->shaper, &cos_report_hooks::shaper_detach, stop))
		return error;
	if (ci->fragmap.number != 0) {
		if (int error = detach(&cos_report_hooks::fragmap_map_detach, ci); error && stop)
			return error;
		ci->fragmap.number = 0;
	}
	// Slot 0 is never walked; its policy goes with the record all the same.
	if (int error = clean_policy_slot(&ci->vc[0], stop))
		return error;
	itable32_remove(rts_cos_ifl_table, ci->ifl_index);
	free(ci, M_COS);
	return 0;
}

// Detach (result ignored) and free every table of a numbered kind.
template <typename T>
void
clear_kind(T *&head, int (*cos_report_hooks::*hook)(T *), void (*del)(uint16_t))
{
	while (T *t = head) {
		(void)detach(hook, t);
		del(t->number);
	}
}

} // namespace

int
cos_ifl_clean(uint32_t ifl_index)
{
	if (ifl_by_index(ifl_index) == nullptr) {
		kern_log(LOG_ERR, "cos_ifl_clean: ifl for index %u not found\n", ifl_index);
		return 0;
	}
	cos_info *ci = rts_cos_get_cosinfo(ifl_index);
	return ci != nullptr ? clean_cosinfo(ci, true) : 0;
}

int
cos_ifd_clean(int32_t ifd_index)
{
	if (ifd_index < 0 || ifd_by_index(uint32_t(ifd_index)) == nullptr) {
		kern_log(LOG_ERR, "cos_ifd_clean: ifd for index %d not found\n", ifd_index);
		return 0;
	}
	for (uint32_t type : device_policy_types) {
		cos_policy_table *p = rts_ifd_policy_lookup(type, uint32_t(ifd_index));
		if (p == nullptr)
			continue;
		if (int error = detach(&cos_report_hooks::policy_detach, p))
			return error;
		rts_ifd_policy_remove(type, uint32_t(ifd_index));
		rts_cos_policy_release(p);
	}
	return 0;
}

void
rts_cos_clear_ifl_mappings()
{
	while (cos_info *ci = static_cast<cos_info *>(
	           itable32_getnext(rts_cos_ifl_table, nullptr, nullptr, ITABLE_WALK_ALL))) {
		// Publication failures keep nothing in a whole clear.
		(void)clean_cosinfo(ci, false);
	}
}

void
rts_cos_clear_fabric()
{
	if (cos_fabric_table *t = rts_cos_get_fabric_table()) {
		(void)detach(&cos_report_hooks::fabric_detach, t);
		rts_cos_delete_fabric_table(t);
	}
	if (cos_policy_table *p = rts_cos_get_fabric_policy()) {
		(void)detach(&cos_report_hooks::policy_detach, p);
		(void)rts_cos_delete_fabric_policy();
	}
}

void
rts_cos_clear_class()
{
	clear_kind(cos_class_list, &cos_report_hooks::class_detach, rts_cos_delete_class_table);
}

void
rts_cos_clear_rewrt()
{
	clear_kind(cos_rewrt_list, &cos_report_hooks::rewrt_detach, rts_cos_delete_rewrt_table);
}

void
rts_cos_clear_red()
{
	clear_kind(cos_red_list, &cos_report_hooks::red_detach, rts_cos_delete_red_table);
}

void
rts_cos_clear_fragmap()
{
	clear_kind(cos_fragmap_list, &cos_report_hooks::fragmap_detach,
	    rts_cos_delete_fragmap_table);
}

void
rts_cos_clear_ifd()
{
	for (uint32_t type : device_policy_types) {
		while (cos_policy_table *p = rts_cos_first_device_policy(type)) {
			(void)detach(&cos_report_hooks::policy_detach, p);
			rts_ifd_policy_remove(type, uint32_t(p->ifd_index));
			rts_cos_policy_release(p);
		}
	}
}

void
rts_cos_clear_global()
{
	if (cos_global_cont == nullptr)
		return;
	if (detach(&cos_report_hooks::global_report, cos_global_cont, 3) != 0) {
		kern_log(LOG_ERR, "%s: Failed updating listeners\n", "rts_cos_clear_global");
		return;
	}
	(void)detach(&cos_report_hooks::global_detach, cos_global_cont);
	if (rts_cos_delete_global() != 0) {
		// A container without a table goes all the same.
		if (cos_global_cont != nullptr) {
			free(cos_global_cont, M_COS);
			cos_global_cont = nullptr;
		}
		kern_log(LOG_ERR, "%s: Failed table deletion\n", "rts_cos_clear_global");
	}
}

void
rts_cos_clear(int devices_too)
{
	rts_cos_clear_ifl_mappings();
	rts_cos_clear_fabric();
	rts_cos_clear_class();
	rts_cos_clear_ifd();
	rts_cos_clear_red();
	rts_cos_clear_rewrt();
	rts_cos_clear_fragmap();
	if (devices_too && cos_device_clear != nullptr)
		ifd_walk(cos_device_clear, nullptr);
	rts_cos_clear_global();
}

} // namespace kernel

// Registries and reporters of the report bits whose families build their
// own plain messages, and the report-bit rows that bind them.

#include "netrtsock/rtsock_service_registry.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_cos_report.h"
#include "netrtsock/rtsock_dfw_report.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netrtsock/rtsock_monitor.h"
#include "netrtsock/rtsock_pic.h"
#include "netrtsock/rtsock_ksync.h"
#include "netrtsock/rtsock_kvr.h"
#include "netrtsock/rtsock_ifrtb.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_sample.h"
#include "netrtsock/rtsock_stp.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Hands a copy of msg to the list's classic delivery.
void
rts_msg_deliver(void *list, const mbuf *msg, int family)
{
	if (msg == nullptr)
		return;
	mbuf *copy = m_copypacket(const_cast<mbuf *>(msg), M_DONTWAIT);
	if (copy != nullptr && copy->len < int(sizeof(rts_msghdr)))
		copy = m_pullup(copy, sizeof(rts_msghdr));
	if (copy == nullptr) {
		rts_bumpseq(static_cast<rts_list *>(list), family,
		    reinterpret_cast<const rts_msghdr *>(msg->data)->rtm_type);
		return;
	}
	(void)rts_input(copy, static_cast<rts_list *>(list), family, LR_ID_UNSPEC, RTS_FILTER_NONE,
	    nullptr);
}

void
rts_msg_report_all(rts_reporter_slot *slots, uint32_t count, mbuf *msg, int family)
{
	for (uint32_t i = 0; i < count; i++)
		if (slots[i].fn != nullptr)
			reinterpret_cast<rts_msg_reporter_t>(slots[i].fn)(slots[i].arg, msg, family);
	m_freem(msg);
}

} // namespace

#define RTS_SERVICE_DEFINE(name, regname)                                     \
	rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];            \
	uint32_t rts_##name##listeners;                                         \
	int regname(int flag, void *fn, void *arg)                              \
	{                                                                      \
		return rts_register(rts_##name##reporters, &rts_##name##listeners, \
		    flag, fn, arg);                                            \
	}                                                                      \
	void rts_##name##report(mbuf *msg, int family)                         \
	{                                                                      \
		rts_msg_report_all(rts_##name##reporters, rts_##name##listeners,   \
		    msg, family);                                              \
	}
RTS_SERVICE_DEFINE(ifdalm, rts_ifdalmregister)
RTS_SERVICE_DEFINE(ifvc, rts_ifvcregister)
RTS_SERVICE_DEFINE(ifvp, rts_ifvpregister)
RTS_SERVICE_DEFINE(kelvad_ipsec, rts_kelvad_ipsecregister)
RTS_SERVICE_DEFINE(l2tp_, rts_l2tp_register)
RTS_SERVICE_DEFINE(kelvad_cfg, rts_kelvad_cfgregister)
RTS_SERVICE_DEFINE(async_opaque_, rts_async_opaque_register)
RTS_SERVICE_DEFINE(pfe_dwn_map_, rts_pfe_dwn_map_register)
#undef RTS_SERVICE_DEFINE

void
rts_service_lost(const rts_reporter_slot *slots, uint32_t count, uint8_t type)
{
	for (uint32_t i = 0; i < count; i++)
		if (slots[i].fn != nullptr)
			rts_bumpseq(static_cast<rts_list *>(slots[i].arg), 0, type);
}

#define RTS_MSG_REPORTER(fname)                                               \
	void fname(void *list, const mbuf *msg, int family)                     \
	{                                                                      \
		rts_msg_deliver(list, msg, family);                             \
	}
RTS_MSG_REPORTER(rts_ifdalmreporter)
RTS_MSG_REPORTER(rts_ifvcreporter)
RTS_MSG_REPORTER(rts_ifvpreporter)
RTS_MSG_REPORTER(rts_kelvad_ipsecreporter)
RTS_MSG_REPORTER(rts_l2tp_reporter)
RTS_MSG_REPORTER(rts_kelvad_cfgreporter)
RTS_MSG_REPORTER(rts_async_opaque_reporter)
#undef RTS_MSG_REPORTER

void
rts_ifrtbreporter(void *arg, int op, uint8_t family, uint32_t iflidx, rtb *t)
{
	auto *list = static_cast<rts_list *>(arg);
	mbuf *m = rts_getbuf(int(rts_ifrtbmlen()), nullptr, M_NOWAIT);
	if (m == nullptr) {
		rts_bumpseq(list, family, RTS_IFRTB_TYPE);
		return;
	}
	uint8_t rec[sizeof(rts_ifrtbm)];
	rts_ifrtbmput(op, 0, family, iflidx, t != nullptr ? t->rtb_index : RTS_IFRTB_NOTABLE, rec);
	m_copyback(m, 0, int(sizeof rec), rec);
	(void)rts_input(m, list, family, LR_ID_UNSPEC, RTS_FILTER_NONE, t);
}

void
rts_nh_comp_reporter(void *arg, int op, rnh *nh)
{
	auto *list = static_cast<rts_list *>(arg);
	mbuf *msg = nullptr;
	if (rts_nhc_mput(op, 0, 0, nh, 0, &msg) != 0) {
		rts_bumpseq(list, nh->rnh_af, RTM_TYPE_NH_COMPOSITE);
		return;
	}
	rts_input_idl(msg, nh->rnh_af, list, LR_ID_UNSPEC, RTS_BIT_NH_COMP, nh);
}

#define RTS_MSG_FAMILY_DEFINE(name)                                            \
	rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];            \
	uint32_t rts_##name##listeners;                                         \
	void rts_##name##reporter(void *list, const mbuf *msg, int family)      \
	{                                                                      \
		rts_msg_deliver(list, msg, family);                             \
	}                                                                      \
	const rts_msg_family rts_##name##family = {rts_##name##reporters,      \
	    &rts_##name##listeners, rts_##name##reporter};
RTS_MSG_FAMILY_DEFINE(cp_params_)
RTS_MSG_FAMILY_DEFINE(cp_fspec_)
RTS_MSG_FAMILY_DEFINE(iif_cp_map_)
RTS_MSG_FAMILY_DEFINE(iif_fspec_map_)
RTS_MSG_FAMILY_DEFINE(cp_dst_unavail_)
RTS_MSG_FAMILY_DEFINE(cp_file_fail_)
RTS_MSG_FAMILY_DEFINE(cp_ovload_)
RTS_MSG_FAMILY_DEFINE(cp_mem_ovload_)
RTS_MSG_FAMILY_DEFINE(cp_stats_)
RTS_MSG_FAMILY_DEFINE(cp_file_stats_)
RTS_MSG_FAMILY_DEFINE(aggr_hist_)
RTS_MSG_FAMILY_DEFINE(aggr_inst_)
RTS_MSG_FAMILY_DEFINE(aggr_flt_)
RTS_MSG_FAMILY_DEFINE(aggr_flft_)
RTS_MSG_FAMILY_DEFINE(aggr_cfg_)
#undef RTS_MSG_FAMILY_DEFINE

int
rts_register_families(const rts_msg_family *const *families, uint32_t count, int flag,
    void *list)
{
	for (uint32_t i = 0; i < count; i++) {
		const rts_msg_family &f = *families[i];
		if (!rts_register(f.reporters, f.listeners, flag,
		    reinterpret_cast<void *>(f.reporter), list))
			return 0;
	}
	return 1;
}

void
rts_msg_family_report(const rts_msg_family &family, mbuf *msg)
{
	rts_msg_report_all(family.reporters, *family.listeners, msg, 0);
}

int
rts_cp_config_register(int flag, void *, void *list)
{
	static const rts_msg_family *const families[] = {&rts_cp_params_family,
	    &rts_cp_fspec_family, &rts_iif_cp_map_family, &rts_iif_fspec_map_family};
	return rts_register_families(families, 4, flag, list);
}

int
rts_cp_pic_register(int flag, void *, void *list)
{
	static const rts_msg_family *const families[] = {&rts_cp_dst_unavail_family,
	    &rts_cp_file_fail_family, &rts_cp_ovload_family, &rts_cp_mem_ovload_family,
	    &rts_cp_stats_family, &rts_cp_file_stats_family};
	return rts_register_families(families, 6, flag, list);
}

int
rts_aggr_config_register(int flag, void *, void *list)
{
	static const rts_msg_family *const families[] = {&rts_aggr_hist_family,
	    &rts_aggr_inst_family, &rts_aggr_flt_family, &rts_aggr_flft_family,
	    &rts_aggr_cfg_family};
	return rts_register_families(families, 5, flag, list);
}

// rts_pfe_dwn_map_delete_listener: netrtsock/rtsock_pfe_msg.cc.

void
rts_service_bit_registrations_init()
{
	auto row = [](int bit, rts_register_t reg, void *reporter) {
		rts_bit_registrations[bit] = {reg, reporter};
	};
	auto fn = [](auto f) { return reinterpret_cast<void *>(f); };
	row(12, rts_ifdalmregister, fn(rts_ifdalmreporter));
	row(14, rts_ifrtbregister, fn(rts_ifrtbreporter));
	row(15, rts_dfwmregister, fn(rts_dfwmreporter));
	row(16, rts_cosregister, nullptr);
	row(17, rts_pkcsreplyregister, nullptr);
	row(18, rts_ifvcregister, fn(rts_ifvcreporter));
	row(19, rts_samp_register, fn(rts_samp_reporter));
	row(20, rts_mon_register, fn(rts_mon_reporter));
	row(22, rts_ifvpregister, fn(rts_ifvpreporter));
	row(23, rts_mon_state_register, fn(rts_mon_state_reporter));
	row(25, rts_kelvad_ipsecregister, fn(rts_kelvad_ipsecreporter));
	row(26, rts_sadbregister, fn(rts_sadbreporter));
	row(27, rts_l2tp_register, fn(rts_l2tp_reporter));
	row(28, rts_cp_pic_register, nullptr);
	row(29, rts_cp_config_register, nullptr);
	row(30, rts_pic_register, fn(rts_pic_reporter));
	row(31, rts_ksync_register, fn(rts_ksync_reporter));
	row(32, rts_gencfg_register, fn(rts_gencfg_reporter));
	row(33, rts_aggr_config_register, nullptr);
	row(34, rts_kelvad_cfgregister, fn(rts_kelvad_cfgreporter));
	row(35, rts_async_opaque_register, fn(rts_async_opaque_reporter));
	row(36, rts_kvrregister, fn(rts_kvrreporter));
	row(37, rts_pfe_dwn_map_register, nullptr);
	row(38, rts_stp_register, fn(rts_stp_reporter));
	row(RTS_BIT_NH_COMP, rts_nh_comp_register, fn(rts_nh_comp_reporter));
	row(41, rts_stats_register, fn(rts_iflsreporter));
	rts_pic_event_init();
}

} // namespace kernel

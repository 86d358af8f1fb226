// SHDSL options to the PIC, one message an option.

#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/if_media_set.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
if_msg_shdsl_set_boolean(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr)
		return 0;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_msg_shdsl_set_boolean: %s, #%d %u = %d\n", d->ifd_name,
		    int(d->ifd_index), unsigned(option), int(value));
	return if_msg_media_set(d, IF_MSG_SHDSL_SET_BOOLEAN, option, value, 1, peer);
}

int
if_pfe_shdsl_update_parm(ifd *d, const shdsl_options *o, uint32_t option, pfe_peer *peer)
{
	if (d == nullptr || o == nullptr || peer == nullptr)
		return 0;
	if (d->ifd_media[0] == IFM_ATM && d->ifd_type != ATM_PT_SHDSL2 &&
	    d->ifd_type != ATM_PT_SHDSL4)
		return 0;
	if (option >= 101 && option <= 105)
		return if_msg_shdsl_set_boolean(d, option, o->so_opt[option - 101], peer);
	if (option >= 201 && option <= 205) {
		const uint8_t v = o->so_opt[5 + option - 201];
		if (if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_DEBUG, "if_msg_shdsl_set_byte: %s #%d %u = %d\n", d->ifd_name,
			    int(d->ifd_index), unsigned(option), int(v));
		return if_msg_media_set(d, IF_MSG_SHDSL_SET_UINT8, option, v, 1, peer);
	}
	kern_log(LOG_WARNING, "%s: Invalid SHDSL TLV for ifd %s, ignored %d\n",
	    "if_pfe_shdsl_update_parm", d->ifd_name, int(option));
	return EINVAL;
}

int
if_msg_dsl_set_boolean(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr)
		return 0;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_msg_dsl_set_boolean: %s, #%d %u = %d\n", d->ifd_name,
		    int(d->ifd_index), unsigned(option), int(value));
	return if_msg_media_set(d, IF_MSG_ADSL_SET_BOOLEAN, option, value, 1, peer);
}

int
if_msg_dsl_set_short(ifd *d, uint32_t option, uint16_t value, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr)
		return 0;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_msg_dsl_set_short: %s #%d %u = %d\n", d->ifd_name,
		    int(d->ifd_index), unsigned(option), int(value));
	return if_msg_media_set(d, IF_MSG_ADSL_SET_UINT16, option, value, 2, peer);
}

int
if_pfe_dsl_update_parm(ifd *d, const dsl_options *o, uint32_t option, pfe_peer *peer)
{
	if (d == nullptr || o == nullptr || peer == nullptr)
		return 0;
	if (d->ifd_media[0] == IFM_ATM && d->ifd_type != ATM_PT_ADSL)
		return 0;
	if (option == DSL_OPT_51)
		return if_msg_dsl_set_boolean(d, option, o->do_opt51, peer);
	if (option == DSL_OPT_MODE)
		return if_msg_dsl_set_short(d, option, o->do_mode, peer);
	kern_log(LOG_WARNING, "%s: Invalid DSL TLV for ifd %s, ignored %d\n",
	    "if_pfe_dsl_update_parm", d->ifd_name, int(option));
	return EINVAL;
}

int
if_msg_dsl_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_ADSL_GET_INFO, "if_msg_dsl_get_info", req);
}

int
if_msg_shdsl_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_SHDSL_GET_INFO, "if_msg_shdsl_get_info", req);
}

} // namespace kernel

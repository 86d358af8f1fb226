// Call control: dialling the daemon's dial strings in turn with the
// redial wait between attempts, reporting failures and incoming calls to
// the modem daemon, hanging up, and the carrier's changes, which start
// and stop the owner dialer's PPP.

#include "netwan/modem/modem.h"

#include "ifjournal/ifs_pic_event.h"
#include "net/if_var.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int DIALOUT_ANSWER_SECONDS = 60;
constexpr int DIALIN_REPLY_SECONDS = 3;

void
report_to_daemon(const void *msg, uint32_t len)
{
	if (rts_pic_event_report != nullptr)
		rts_pic_event_report(RTS_ASYNC_OPAQUE_TYPE, OPAQUE_SUBTYPE_MODEM,
		    static_cast<const uint8_t *>(msg), len);
}

bool
unit_connected(ifl *unit)
{
	dialer_ifl *u = dialer_ifl_of(unit);
	return u != nullptr && u->dl_connected != 0;
}

// Writes the dial command for the next string (md_mtx held).
void
dial_next(ifd *d, modem_ifd *md)
{
	modem_config &c = md->md_config;
	c.next_dial--;
	const char *s = c.next_dial < MODEM_MAX_DIAL_STRINGS ? c.dial_strings[c.next_dial] : nullptr;
	if (s == nullptr || s[0] == 0) {
		kern_log(LOG_ERR, "%s: ifd (%s), NULL dial string\n", "modem_process_dialout",
		    d->ifd_name);
		return;
	}
	char cmd[4 + MODEM_DIAL_STRING_MAX + 2];
	const size_t n = strlen(s) < MODEM_DIAL_STRING_MAX ? strlen(s) : MODEM_DIAL_STRING_MAX;
	memcpy(cmd, "ATDT", 4);
	memcpy(cmd + 4, s, n);
	cmd[4 + n] = '\n';
	md->md_status.call_state = MODEM_CALL_DIALING;
	memcpy(md->md_status.dial_string, s, n);
	md->md_status.dial_string[n] = 0;
	md->md_expect |= MODEM_EXPECT_DIAL;
	(void)modem_write_locked(d, reinterpret_cast<const uint8_t *>(cmd), uint32_t(4 + n + 1));
	modem_timer_arm(&md->md_dialout_timer, DIALOUT_ANSWER_SECONDS, modem_dialout_err_handler, d);
}

// A timer's device record; a missing one is logged for the timer fn.
modem_ifd *
timer_modem(ifd *d, const char *fn)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		kern_log(LOG_ERR, "%s: ifd (%s), ifd stat is NULL\n", fn,
		    d != nullptr ? d->ifd_name : "");
	return md;
}

} // namespace

void
modem_process_dialout(void *arg)
{
	auto *d = static_cast<ifd *>(arg);
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: NULL ifd \n", __func__);
		return;
	}
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		kern_log(LOG_ERR, "%s: ifd (%s), ifd stat is NULL\n", __func__, d->ifd_name);
		return;
	}
	if (d->ifd_ifflags & MODEM_IFF_DISABLED) {
		kern_log(LOG_INFO, "%s: ifd (%s), is disabled, dial-out will be tried after enabling "
		    "it\n", __func__, d->ifd_name);
		return;
	}
	modem_config &c = md->md_config;
	if (c.dialer.call_direction != MODEM_DIR_DIALOUT) {
		kern_log(LOG_DEBUG, "%s: ifd (%s), call direction %d\n", __func__, d->ifd_name,
		    int(c.dialer.call_direction));
		return;
	}
	mtx_guard g(&md->md_mtx);
	if (md->md_redial_wait != 0) {
		md->md_redial_wait--;
	} else if (md->md_status.call_state == MODEM_CALL_DIALING) {
		// The answer timer ends a dial that gets no result.
	} else if (md->md_status.call_state != MODEM_CALL_IDLE) {
		return;
	} else if (c.dial_count == 0) {
		// Nothing to dial until the daemon sends dial strings.
	} else if (c.next_dial == 0) {
		modem_dialout_err_handler(d);
	} else {
		dial_next(d, md);
	}
	modem_timer_arm(&md->md_dialout_poll, 1, modem_process_dialout, d);
}

void
modem_dialout_err_handler(void *arg)
{
	auto *d = static_cast<ifd *>(arg);
	modem_ifd *md = timer_modem(d, __func__);
	if (md == nullptr)
		return;
	modem_reset_interface_redial_delay(d, true);
	modem_config &c = md->md_config;
	if (md->md_status.call_state == MODEM_CALL_DIALING) {
		// No result within the answer time: the poller dials the next
		// string after the wait.
		modem_call_disconnect(d, 0);
		return;
	}
	if (c.dialer.owner_name_len == 0)
		return;
	modem_report_dialout_failed r = {};
	r.head.ifd_index = d->ifd_index;
	r.head.report_type = MODEM_REPORT_DIALOUT_FAILED;
	r.head.command = MODEM_MSG_DIALOUT_FAILED;
	strlcpy(r.ifd_name, d->ifd_name, sizeof r.ifd_name);
	r.one = 1;
	memcpy(r.owner_name, c.dialer.owner_name, sizeof r.owner_name);
	report_to_daemon(&r, sizeof r);
	c.next_dial = c.dial_count;
}

void
modem_reset_interface_redial_delay(ifd *d, bool minimum)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return;
	ifl *unit = nullptr;
	if (modem_get_dialer(d, &unit) != nullptr && unit != nullptr)
		if (const dialer_options *o = if_get_dialer_options(unit))
			md->md_redial_wait = uint16_t(o->redial_delay);
	if (minimum && md->md_redial_wait <= 2)
		md->md_redial_wait = 3;
}

void
modem_call_disconnect(ifd *d, int stop_auto_answer)
{
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd is NULL\n", __func__);
		return;
	}
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		kern_log(LOG_ERR, "%s: ifd (%s), ifd stat is NULL\n", __func__, d->ifd_name);
		return;
	}
	if (md->md_status.call_state == MODEM_CALL_DIALING)
		modem_timer_stop(&md->md_dialout_timer);
	{
		mtx_guard g(&md->md_mtx);
		md->md_expect = MODEM_EXPECT_HANGUP;
		const char *cmd = stop_auto_answer ? "+++ATHS0=0\n" : "+++ATH\n";
		(void)modem_write_locked(d, reinterpret_cast<const uint8_t *>(cmd),
		    uint32_t(strlen(cmd)));
		md->md_status.call_state = MODEM_CALL_IDLE;
	}
	if (pending_modem_use_mode != 0) {
		modem_use_mode = pending_modem_use_mode;
		pending_modem_use_mode = 0;
	}
}

int
modem_call_connect(ifd *d, int carrier)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		kern_log(LOG_ERR, "%s: ifd (%s), ifd stat is NULL\n", __func__,
		    d != nullptr ? d->ifd_name : "");
		return EINVAL;
	}
	md->md_carrier_transitions++;
	ifl *l = nullptr;
	ifd *owner = modem_get_dialer(d, &l);
	ifl *unit = owner != nullptr && owner->ifd_type == DIALER_PORTTYPE ? l : nullptr;
	modem_config &c = md->md_config;
	if (carrier) {
		if (c.dialer.call_direction == MODEM_DIR_DIALOUT) {
			d->ifd_ifflags &= ~MODEM_IFF_NO_CARRIER;
			ifd_change(d, 2);
			modem_timer_stop(&md->md_dialout_poll);
			if (c.dialer.owner_name_len != 0)
				if_check_config_dialer_state(d, 1);
			if (unit != nullptr && !unit_connected(unit))
				dialer_start_ppp(unit);
		} else {
			if (owner != nullptr) {
				kern_log(LOG_ERR, "%s: incoming call on ifd (%s) dialer: %s already using "
				    "this interface!\n", __func__, d->ifd_name, owner->ifd_name);
				return EINVAL;
			}
			if (md->md_status.call_state == MODEM_CALL_IDLE)
				md->md_expect |= MODEM_EXPECT_ANSWER;
			(void)modem_incoming_call(d);
		}
		md->md_status.call_state = MODEM_CALL_CONNECTED;
		return 0;
	}
	d->ifd_ifflags |= MODEM_IFF_NO_CARRIER;
	ifd_change(d, 2);
	md->md_status.call_state = MODEM_CALL_IDLE;
	if (c.dialer.call_direction == MODEM_DIR_DIALOUT)
		modem_process_dialout(d);
	if (unit != nullptr && unit_connected(unit))
		dialer_stop_ppp(unit);
	return modem_update_parm(d, &c, MODEM_PARM_INIT_STRING);
}

int
modem_incoming_call(ifd *d)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return 0;
	modem_report_incoming_call r = {};
	r.head.ifd_index = d->ifd_index;
	r.head.report_type = MODEM_REPORT_INCOMING_CALL;
	r.head.command = MODEM_MSG_INCOMING;
	strlcpy(r.ifd_name, d->ifd_name, sizeof r.ifd_name);
	report_to_daemon(&r, sizeof r);
	modem_timer_arm(&md->md_dialin_timer, DIALIN_REPLY_SECONDS, modem_dialin_err_handler, d);
	return 0;
}

void
modem_dialin_err_handler(void *arg)
{
	auto *d = static_cast<ifd *>(arg);
	modem_ifd *md = timer_modem(d, __func__);
	if (md == nullptr)
		return;
	if (md->md_status.call_state != MODEM_CALL_IDLE) {
		kern_log(LOG_ERR, "%s: ifd (%s), No response from MURV! Rejecting incoming call\n",
		    __func__, d->ifd_name);
		modem_call_disconnect(d, 0);
	}
}

} // namespace kernel

// The auxiliary device's command helpers and the model probes. A probe
// sends a model's magic sequence and recognises its answer; any other
// answer, garbage included, just fails the probe.

#include "dev/atkbdc/psm_model.h"
#include "sys/syslog.h"
#include "machine/clock.h"
#include "sys/systm.h"

namespace kernel {

// The logging threshold the mouse code shares; psmprobe raises it by one on a verbose boot.
int verbose_psm;

namespace {

void
vlog(int level, const char *fmt, int a, int b = 0, int c = 0, int d = 0)
{
	if (verbose_psm >= level)
		kern_log(LOG_DEBUG, fmt, a, b, c, d);
}

// Every rate acknowledged with its own value.
template <size_t N>
bool
send_rates(KBDC kbdc, const int (&rates)[N])
{
	// Stops at the first refusal, which leaves the device at whatever rate it last took. Callers
	// of psm_identify set the rate again afterwards.
	for (int r : rates)
		if (set_mouse_sampling_rate(kbdc, r) != r)
			return false;
	return true;
}

// The rates of a wheel model's magic sequence, then its identifier: the
// model's buttons when the device answers id.
template <size_t N>
bool
rates_then_id(KBDC kbdc, psm_probe_info *pi, const int (&rates)[N], int id, int buttons)
{
	if (!send_rates(kbdc, rates) || get_aux_id(kbdc) != id)
		return false;
	// Written only on success, so a failed probe doesn't disturb what the next one sees.
	pi->hw->hwid = id;
	pi->hw->buttons = buttons;
	return true;
}

int
enable_gmouse(KBDC kbdc, psm_probe_info *)
{
	int status[3];
	if (mouse_id_proc1(kbdc, 3, 1, status) == 0)
		return 0;
	// The same question as enable_groller asks; only the last byte, 0x55 against 0x44, tells the
	// two models apart.
	return status[1] == 0x33 && status[2] == 0x55;
}

int
enable_groller(KBDC kbdc, psm_probe_info *pi)
{
	int status[3];
	if (mouse_id_proc1(kbdc, 3, 1, status) == 0)
		return 0;
	if (status[1] != 0x33 || status[2] != 0x44)
		return 0;
	pi->hw->buttons = 4;
	return 1;
}

int
enable_mmanplus(KBDC kbdc, psm_probe_info *pi)
{
	int data[3];
	if (set_mouse_scaling(kbdc, 1) == 0)
		return 0;
	// Each command goes out as four resolution settings, so the device's resolution is changed
	// even if the probe fails.
	if (mouse_ext_command(kbdc, 0x39) == 0 || mouse_ext_command(kbdc, 0xdb) == 0)
		return 0;
	if (get_mouse_status(kbdc, data, 1, 3) < 3)
		return 0;
	// A device-type packet of the extended protocol.
	if ((data[0] & 0x48) != 0x48 || (data[1] & 0xc3) != 0xc2)
		return 0;
	// The same check nibble as in mmanplus_ext. An answer of 0x48, 0xc6, 0x05 passes: 1 * 4 + 2 =
	// 6, and the type bits tested next are zero.
	if ((data[2] & 3) * 4 + 2 != (data[1] & 0x0f))
		return 0;
	if ((data[0] & 0x30) != 0 || (data[1] & 0x30) != 0)
		return 0;
	// The low byte keeps the identifier and the next takes the third data byte: 0x00 with 0x05
	// becomes 0x0500.
	pi->hw->hwid &= 0x00ff;
	pi->hw->hwid |= (data[2] & 0xff) << 8;
	return 1;
}

int
enable_msexplorer(KBDC kbdc, psm_probe_info *pi)
{
	static constexpr int rate0[] = {200, 200, 80};
	static constexpr int rate1[] = {200, 100, 80};
	if (!send_rates(kbdc, rate0))
		return 0;
	// Any other identifier ends the probe before the second sequence is sent.
	int id = get_aux_id(kbdc);
	if (id != 4)
		return 0;
	// The wheel's second mode, as the explorer's own driver leaves it. A
	// device that then no longer answers 4 has left the explorer mode
	// (the sequence is the IntelliMouse one): a later probe finds it.
	if (send_rates(kbdc, rate1) && get_aux_id(kbdc) != 4)
		return 0;
	pi->hw->hwid = id;
	pi->hw->buttons = 5;
	return 1;
}

int
enable_4dmouse(KBDC kbdc, psm_probe_info *pi)
{
	// The first three rates are the whole IntelliMouse sequence, so this longer one is tried
	// earlier in vendortype.
	static constexpr int rate[] = {200, 100, 80, 60, 40, 20};
	return rates_then_id(kbdc, pi, rate, 6, 3);
}

int
enable_4dplus(KBDC kbdc, psm_probe_info *pi)
{
	// Sends no rates of its own: it reads the identifier as the 4D probe, the entry before it in
	// vendortype, has left it. Moving either entry changes what is read here.
	int id = get_aux_id(kbdc);
	switch (id) {
	case 8:
		pi->hw->buttons = 4;
		break;
	case 24:
		pi->hw->buttons = 3;
		break;
	default:
		return 0;
	}
	pi->hw->hwid = id;
	return 1;
}

int
enable_msintelli(KBDC kbdc, psm_probe_info *pi)
{
	static constexpr int rate[] = {200, 100, 80};
	return rates_then_id(kbdc, pi, rate, 3, 3);
}

int
enable_aglide(KBDC kbdc, psm_probe_info *)
{
	int status[3];
	// A known rate to compare with: an ordinary mouse reports back the 100 set here and the
	// resolution 0 set by mouse_id_proc1, so either value in the status rules the model out.
	if (set_mouse_sampling_rate(kbdc, 100) != 100)
		return 0;
	if (mouse_id_proc1(kbdc, 0, 2, status) == 0)
		return 0;
	return status[1] != 0 && status[2] != 100;
}

int
enable_kmouse(KBDC kbdc, psm_probe_info *)
{
	static constexpr int rate[] = {20, 60, 40, 20, 20, 60, 40, 20, 20};
	// The identifier must change to 2 once the rate is 10; a device that answered 2 from the start
	// is something else.
	int id1 = get_aux_id(kbdc);
	if (set_mouse_sampling_rate(kbdc, 10) != 10)
		return 0;
	int id2 = get_aux_id(kbdc);
	if (id1 == id2 || id2 != 2)
		return 0;
	if (set_mouse_resolution(kbdc, 0) != 0)
		return 0;
	if (!send_rates(kbdc, rate))
		return 0;
	int status[3];
	if (get_mouse_status(kbdc, status, 0, 3) < 3)
		return 0;
	// An ordinary mouse would repeat the resolution 0 and the final rate 20 it was given, so
	// either one fails the probe.
	if (status[1] == 0 || status[2] == 20)
		return 0;
	// The extended mode is set; leave the device disabled until opened.
	(void)disable_aux_dev(kbdc);
	empty_aux_buffer(kbdc, 5);
	return 1;
}

int
enable_versapad(KBDC kbdc, psm_probe_info *pi)
{
	int status[3];
	(void)set_mouse_resolution(kbdc, 2);
	(void)set_mouse_sampling_rate(kbdc, 100);
	// The answers to the setup commands are ignored; the status alone decides. An ordinary mouse
	// would report the resolution 2 and rate 100 just set, where this model gives 0 and 10.
	for (int i = 0; i < 4; i++)
		(void)set_mouse_scaling(kbdc, 1);
	if (get_mouse_status(kbdc, status, 0, 3) < 3)
		return 0;
	if (status[2] != 0xa || status[1] != 0)
		return 0;
	(void)set_mouse_scaling(kbdc, 1);
	*pi->config |= PSM_CONFIG_HOOKRESUME | PSM_CONFIG_INITAFTERSUSPEND;
	return 1;
}

} // namespace

// Each row holds the model, the sync bits of the first byte, the packet size and the probe. The
// order matters, as the first probe to succeed wins and each sees the device as the earlier ones
// left it. The generic row must stay last: its null probe ends the search in psm_identify, and
// psm_find_model returns it by its index 11.
const psm_model vendortype[12] = {
	{MOUSE_MODEL_NET, 0x08, 4, enable_gmouse},
	{MOUSE_MODEL_NETSCROLL, 0xc8, 6, enable_groller},
	{MOUSE_MODEL_MOUSEMANPLUS, 0x08, MOUSE_PS2_PACKETSIZE, enable_mmanplus},
	{MOUSE_MODEL_EXPLORER, 0x08, 4, enable_msexplorer},
	{MOUSE_MODEL_4D, 0x08, 3, enable_4dmouse},
	{MOUSE_MODEL_4DPLUS, 0xc8, 3, enable_4dplus},
	{MOUSE_MODEL_INTELLI, 0x08, 4, enable_msintelli},
	{MOUSE_MODEL_GLIDEPOINT, 0xc0, MOUSE_PS2_PACKETSIZE, enable_aglide},
	{MOUSE_MODEL_THINK, 0x80, MOUSE_PS2_PACKETSIZE, enable_kmouse},
	{MOUSE_MODEL_VERSAPAD, 0xe8, 6, enable_versapad},
	{MOUSE_MODEL_SYNAPTICS, 0xc0, 6, enable_synaptics},
	{MOUSE_MODEL_GENERIC, 0xc0, MOUSE_PS2_PACKETSIZE, nullptr},
};

// Always returns an entry, the generic one when no probe succeeds. Even failed probes leave the
// rate, resolution and scaling changed, so the caller has to set them again.
const psm_model *
psm_identify(KBDC kbdc, int unit, mousehw_t *hw, int *config, psm_decoder *dec)
{
	psm_probe_info pi{hw, config, dec};
	const psm_model *m = vendortype;
	for (; m->probefunc != nullptr; m++)
		if (m->probefunc(kbdc, &pi))
			break;
	if (verbose_psm >= 2)
		kern_log(LOG_DEBUG, "psm%d: found %s\n", unit, model_name(m->model));
	hw->model = m->model;
	return m;
}

const psm_model *
psm_find_model(int model)
{
	for (const psm_model &m : vendortype)
		if (m.model == model)
			return &m;
	// An unknown model is treated as generic, so the result is never null and callers use it
	// unchecked.
	return &vendortype[11];
}

const char *
model_name(int model)
{
	static constexpr struct {
		int model;
		const char *name;
	} models[] = {
		{MOUSE_MODEL_NETSCROLL, "NetScroll"}, {MOUSE_MODEL_NET, "NetMouse/NetScroll Optical"},
		{MOUSE_MODEL_GLIDEPOINT, "GlidePoint"}, {MOUSE_MODEL_THINK, "ThinkingMouse"},
		{MOUSE_MODEL_INTELLI, "IntelliMouse"}, {MOUSE_MODEL_MOUSEMANPLUS, "MouseMan+"},
		{MOUSE_MODEL_VERSAPAD, "VersaPad"}, {MOUSE_MODEL_EXPLORER, "IntelliMouse Explorer"},
		{MOUSE_MODEL_4D, "4D Mouse"}, {MOUSE_MODEL_4DPLUS, "4D+ Mouse"},
		{MOUSE_MODEL_SYNAPTICS, "Synaptics Touchpad"}, {MOUSE_MODEL_GENERIC, "Generic PS/2 mouse"},
	};
	for (const auto &m : models)
		if (m.model == model)
			return m.name;
	return "Unknown";
}

int
enable_aux_dev(KBDC kbdc)
{
	int res = send_aux_command(kbdc, PSMC_ENABLE_DEV);
	vlog(2, "psm: ENABLE_DEV return code:%04x\n", res);
	return res == KBD_ACK;
}

int
disable_aux_dev(KBDC kbdc)
{
	int res = send_aux_command(kbdc, PSMC_DISABLE_DEV);
	vlog(2, "psm: DISABLE_DEV return code:%04x\n", res);
	return res == KBD_ACK;
}

// Returns how many bytes were read, 0 if the command was refused. Callers must see 3 before using
// the array: after a failed read the entry reached holds a negative value and the later ones
// nothing. A flag of 1 asks for a data packet instead of the status.
int
get_mouse_status(KBDC kbdc, int *status, int flag, int len)
{
	int cmd = flag == 1 ? PSMC_SEND_DEV_DATA : PSMC_SEND_DEV_STATUS;
	// Old bytes would otherwise be read as the reply.
	empty_aux_buffer(kbdc, 5);
	int res = send_aux_command(kbdc, cmd);
	if (verbose_psm >= 2)
		kern_log(LOG_DEBUG, "psm: SEND_AUX_DEV_%s return code:%04x\n",
			 flag == 1 ? "DATA" : "STATUS", res);
	if (res != KBD_ACK)
		return 0;
	int i = 0;
	for (; i < len; i++) {
		status[i] = read_aux_data(kbdc);
		if (status[i] < 0)
			break;
	}
	// The message prints three entries, so it waits until three were read.
	if (verbose_psm >= 2 && i >= 3)
		kern_log(LOG_DEBUG, "psm: %s %02x %02x %02x\n", flag == 1 ? "data" : "status",
			 status[0], status[1], status[2]);
	return i;
}

int
get_aux_id(KBDC kbdc)
{
	empty_aux_buffer(kbdc, 5);
	int res = send_aux_command(kbdc, PSMC_SEND_DEV_ID);
	vlog(2, "psm: SEND_DEV_ID return code:%04x\n", res);
	if (res != KBD_ACK)
		return -1;
	// Gives the device 10 ms to produce the identifier after its acknowledgement.
	DELAY(10000);
	int id = read_aux_data(kbdc);
	vlog(2, "psm: device ID: %04x\n", id);
	return id;
}

int
set_mouse_sampling_rate(KBDC kbdc, int rate)
{
	int res = send_aux_command_and_data(kbdc, PSMC_SET_SAMPLING_RATE, rate);
	vlog(2, "psm: SET_SAMPLING_RATE (%d) %04x\n", rate, res);
	// Returns the value sent, or -1, so callers compare it with what they asked for.
	// set_mouse_resolution does the same, and there 0 is a success.
	return res == KBD_ACK ? rate : -1;
}

int
set_mouse_scaling(KBDC kbdc, int scale)
{
	// Any scale but 2 selects 1:1.
	int res = send_aux_command(kbdc, scale == 2 ? PSMC_SET_SCALING21 : PSMC_SET_SCALING11);
	if (verbose_psm >= 2)
		kern_log(LOG_DEBUG, "psm: SET_SCALING%s return code:%04x\n",
			 scale == 2 ? "21" : "11", res);
	return res == KBD_ACK;
}

int
set_mouse_resolution(KBDC kbdc, int val)
{
	int res = send_aux_command_and_data(kbdc, PSMC_SET_RESOLUTION, val);
	vlog(2, "psm: SET_RESOLUTION (%d) %04x\n", val, res);
	return res == KBD_ACK ? val : -1;
}

int
set_mouse_mode(KBDC kbdc)
{
	int res = send_aux_command(kbdc, PSMC_SET_STREAM_MODE);
	vlog(2, "psm: SET_STREAM_MODE return code:%04x\n", res);
	return res == KBD_ACK;
}

// Resolution 0 and three scaling commands make some mice report their button count where the
// resolution normally stands. An ordinary mouse reports 0 there and gets the default of 2. The
// device is left at resolution 0, which psmprobe later changes back.
int
get_mouse_buttons(KBDC kbdc)
{
	int c = 2;	// the least a mouse has
	int status[3];
	if (set_mouse_resolution(kbdc, 0) != 0)
		return c;
	for (int i = 0; i < 3; i++)
		if (set_mouse_scaling(kbdc, 1) == 0)
			return c;
	if (get_mouse_status(kbdc, status, 0, 3) >= 3 && status[1] != 0)
		return status[1];
	return c;
}

// The question several probes share: a resolution, the same scaling three times, then the status.
// Returns 1 only if each step was acknowledged and all three bytes came, so status must have room
// for 3.
int
mouse_id_proc1(KBDC kbdc, int res, int scale, int *status)
{
	if (set_mouse_resolution(kbdc, res) != res)
		return 0;
	for (int i = 0; i < 3; i++)
		if (set_mouse_scaling(kbdc, scale) == 0)
			return 0;
	return get_mouse_status(kbdc, status, 0, 3) >= 3;
}

int
mouse_ext_command(KBDC kbdc, int command)
{
	// Two bits at a time, highest first, each sent as a resolution: 0x39 goes out as 0, 3, 2, 1
	// and 0xdb as 3, 1, 2, 3. A refusal stops the command partway.
	for (int shift = 6; shift >= 0; shift -= 2) {
		int c = (command >> shift) & 3;
		if (set_mouse_resolution(kbdc, c) != c)
			return 0;
	}
	return 1;
}

} // namespace kernel

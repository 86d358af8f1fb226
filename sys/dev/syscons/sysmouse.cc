// The "sysmouse" terminal: raw, output discarded, its input the packets
// of the console mouse's events; the 'M' requests report and set the
// stream's level.

#include "dev/syscons/sysmouse.h"
#include "dev/syscons/syscons.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"

namespace kernel {

namespace {

// Passes mouse events to sysmouse_event, which updates the one shared state and builds a packet,
// then feeds that packet byte by byte to the terminal's line discipline if a program has it open.
// The requests read and change the same state, so a level set by a reader holds for the packets
// that follow. Until sm_attach_mouse has stored the terminal, events update the state and go no
// further.
constexpr int SC_MOUSE = 128;

sysmouse_state sm_state;
tty *sysmouse_tty;

void
smstart(tty *tp)
{
	while (tp->t_outq.c_cc > 0) {
		char buf[64];
		if (q_to_b(&tp->t_outq, buf, sizeof(buf)) <= 0)
			break;
	}
}

void
smclose_hook(tty *)
{
	// The next program to open the device starts at level 0 with 5-byte packets, whatever the last
	// one chose.
	sm_state.level = 0;
}

int
smioctl(tty *, u_long cmd, void *data, int, thread *)
{
	switch (cmd) {
	case MSIO_GET_STATUS: {
		mousestatus_t *st = static_cast<mousestatus_t *>(data);
		*st = sm_state.status;
		// Reading the status consumes it: a movement of dx 5 is reported once and the next read
		// gives 0, while the present buttons become the old ones for the next comparison.
		sm_state.status.flags = 0;
		sm_state.status.obutton = sm_state.status.button;
		sm_state.status.dx = sm_state.status.dy = sm_state.status.dz = 0;
		return 0;
	}
	case MSIO_GET_HW_INFO:
		*static_cast<mousehw_t *>(data) = {10, MOUSE_IF_SYSMOUSE, MOUSE_MOUSE,
						  MOUSE_MODEL_GENERIC, 0};
		return 0;
	case MSIO_GET_MODE: {
		mousemode_t *m = static_cast<mousemode_t *>(data);
		int level = sm_state.level;
		*m = {level == 0 ? MOUSE_PROTO_SYSMOUSE : MOUSE_PROTO_SYSMOUSE8, -1, -1, 0, level,
		      level == 0 ? 5 : 8, {0xf8, 0x80}};
		return 0;
	}
	case MSIO_SET_MODE: {
		int level = static_cast<mousemode_t *>(data)->level;
		// A level of -1 leaves the stream as it is and still succeeds.
		if (level == -1)
			return 0;
		if (level < 0 || level > 1)
			return EINVAL;
		sm_state.level = level;
		return 0;
	}
	case MSIO_GET_LEVEL:
		*static_cast<int *>(data) = sm_state.level;
		return 0;
	case MSIO_SET_LEVEL: {
		int level = *static_cast<int *>(data);
		if (level < 0 || level > 1)
			return EINVAL;
		sm_state.level = level;
		return 0;
	}
	case MSIO_READ_STATE:
	case MSIO_READ_DATA:
		return ENODEV;
	default:
		return ENOIOCTL;
	}
}

} // namespace

void
sm_attach_mouse()
{
	tty *tp = ttyalloc();
	tp->t_oproc = smstart;
	tp->t_param = scparam;
	tp->t_modem = sc_tty_modem;
	tp->t_close = smclose_hook;
	tp->t_ioctl = smioctl;
	ttyinitmode(tp, 0, 0);
	// A raw byte stream from the first open on.
	termios &t = tp->t_init_in;
	t.c_iflag = t.c_oflag = t.c_lflag = 0;
	t.c_cflag = CREAD | CS8 | CLOCAL;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	tp->t_init_out = t;
	tp->t_termios = t;
	cdev *dev = make_dev(&tty_cdevsw, SC_MOUSE, 0, 0, 0600, "sysmouse");
	dev->si_drv1 = tp;
	tp->t_dev = dev;
	sysmouse_tty = tp;
}

int
sysmouse_deliver(const mouse_info_t *info)
{
	u_char buf[8];
	int len = 0;
	int flags = sysmouse_event(&sm_state, info, buf, &len);
	if (flags == 0)
		return 0;
	tty *tp = sysmouse_tty;
	if (tp != nullptr && (tp->t_state & TS_ISOPEN))
		for (int i = 0; i < len; i++)
			(void)ttyld_rint(tp, buf[i]);
	return flags;
}

} // namespace kernel

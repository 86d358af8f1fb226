// Fuzz target for the video console's requests as programs make them on
// its virtual terminals: the console unit attached over the VGA adapter
// (on the register model, its memory in host memory) with the fuzz
// keyboard, then a series of steps, each a request on one of four
// terminals from a privileged or an unprivileged caller, its argument
// record filled from the input and exactly as long as the request's size
// (any small word in it names the caller's memory), or output written to
// a terminal. After every step each screen's cursor and dirty region lie
// in its buffer, the buffer has the screen's size, its history's positions
// lie in the ring and its mouse cut marks on the screen. The console keeps
// its state from one input to the next, as a running system does.
//
// A step: a byte whose bit 7 makes the caller unprivileged and whose low
// bits pick a request of the table (126: output, 127: any request number,
// from the next four bytes), a byte picking the terminal, then the
// record, or for output a length byte and the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/kbd/kbd_ioctl.h"
#include "dev/kbd/kbdreg.h"
#include "dev/syscons/sc_render.h"
#include "dev/syscons/scterm_sc.h"
#include "dev/syscons/syscons.h"
#include "machine/frame.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "sys/fcntl.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/tty.h"
#include "sys/ucred.h"
#include "fuzz_once.h"
#include "kbd_fuzz.h"
#include "vga_fuzz.h"

using namespace kernel;

namespace {

const video_driver_t vga_fuzz_driver = {"vga", &vgavidsw, nullptr};
DATA_SET(videodriver_set, vga_fuzz_driver);

constexpr int VTYS = 4;
constexpr size_t USER_SIZE = 4096;
u_char user[USER_SIZE];
keyboard_t kbd;
keymap_t keymap;
accentmap_t accents;
fkeytab_t fkeys[NUM_FKEYS];
ucred *root_cred, *user_cred;

void
build()
{
	host_kernel_init();
	// The caller is a process in a system call: its trap frame holds
	// the flags the I/O requests change.
	static trapframe frame;
	curthread->td_frame = &frame;
	root_cred = curthread->td_ucred;
	user_cred = crget();
	user_cred->cr_uid = user_cred->cr_ruid = 1001;
	vid_malloc_init(nullptr);
	static const uint8_t regs[64] = {};
	video_adapter_t *a = vga_fuzz::set_up(5, regs, sizeof regs, nullptr, 0, false);
	if (vid_register(a) < 0)
		abort();
	a->va_flags |= V_ADP_INITIALIZED | V_ADP_REGISTERED;
	keymap = key_map;
	accents = accent_map;
	memcpy(fkeys, fkey_tab, sizeof(fkeys));
	kbd_fuzz::register_keyboard(&kbd);
	kbd_set_maps(&kbd, &keymap, &accents, fkeys, NUM_FKEYS);
	(void)scrndr_vga_event(nullptr, MOD_LOAD, nullptr);
	(void)scterm_sc_event(nullptr, MOD_LOAD, nullptr);
	if (sc_attach_unit(0, 0) != 0)
		abort();
	for (int i = 0; i < VTYS; i++) {
		tty *tp = sc_console.vty[i].tp;
		clist_alloc_cblocks(&tp->t_outq, 1024, 1024);
		if (tp->t_open(tp, nullptr) != 0)
			abort();
	}
}

// Every request of the console's chain: the video's (the frame-buffer
// ones too), the history's, the mouse's, the emulator's, the console's
// own and the keyboard maps'; VTIO_WAIT_ACTIVE, which sleeps until a
// switch, is left out.
constexpr u_long requests[] = {
	0x20004b07, 0x20004b08, 0x20004b0a, 0x20004b0d, 0x20004b14, 0x20004b3c, 0x20004b3d,
	0x20004b3f, 0x20004b42, 0x20004b43, 0x20005300, 0x20005318, 0x2000530d, 0x2000630a,
	0x20006368, 0x2000636e, 0x2000636f, 0x20007604, 0x20007605, 0x40044608, 0x4004461c,
	0x40044664, 0x40044665, 0x40044669, 0x4004466b, 0x4004466f, 0x40044b06, 0x40044b09,
	0x40044b13, 0x40044b40, 0x40044b41, 0x40046100, 0x40046300, 0x40046301, 0x40046302,
	0x4004630b, 0x4004634a, 0x40046364, 0x40047601, 0x40047607, 0x40047608, 0x4008466d,
	0x40087603, 0x40184600, 0x40584606, 0x40a44666, 0x41006b02, 0x48006341, 0x4e006343,
	0x50006345, 0x80044607, 0x8004461a, 0x8004461b, 0x8004466a, 0x8004466c, 0x80044670,
	0x80044673, 0x80046304, 0x80046307, 0x80046308, 0x80046309, 0x8004630c, 0x8004630d,
	0x80047609, 0x8008466e, 0x80087602, 0x800c630f, 0x80144603, 0x80144604, 0x80184671,
	0x80184672, 0x802c4618, 0x80686371, 0x81006b03, 0x88006340, 0x8e006342, 0x90006344,
	0xc00c630e, 0xc010630a, 0xc014630a, 0xc0146369, 0xc0186349, 0xc02c4619, 0xc0306365,
	0xc0346366, 0xc0346367, 0xc0586365, 0xc0686370, 0xc0a44667, 0xc0a44668, 0xc0a46365,
	0xc0a46366, 0xc0a46367, KMIO_GET_KEYMAP, KMIO_SET_KEYMAP, KMIO_GET_KEY, KMIO_SET_KEY,
	KMIO_GET_ACCENTS, KMIO_SET_ACCENTS, KMIO_GET_FKEY, KMIO_SET_FKEY,
};
constexpr size_t NREQUESTS = sizeof requests / sizeof requests[0];
static_assert(NREQUESTS < 126);
constexpr u_long VTIO_WAIT_ACTIVE = 0x20007606;

// The record's size as the request number gives it; a request without
// one takes an int.
size_t
request_size(u_long cmd)
{
	size_t n = (cmd >> 16) & 0x1fff;
	return n != 0 ? n : sizeof(int);
}

void
check_screen(const sc_vty &v)
{
	const sc_screen &s = v.scr;
	if (s.vtb.buf == nullptr)
		return;
	int cells = s.xsize * s.ysize;
	if (s.xsize <= 0 || s.ysize <= 0 || s.vtb.cols != s.xsize || s.vtb.rows != s.ysize ||
	    s.vtb.size != cells)
		abort();
	if (s.xpos < 0 || s.xpos >= s.xsize || s.ypos < 0 || s.ypos >= s.ysize ||
	    s.cursor_pos != s.ypos * s.xsize + s.xpos)
		abort();
	if (s.start <= s.end && (s.start < 0 || s.end >= cells))
		abort();
	if (s.mouse_cut_start < 0 || s.mouse_cut_start > cells || s.mouse_cut_end < -1 ||
	    s.mouse_cut_end >= cells)
		abort();
	if (s.mouse_pos < 0 || s.mouse_pos >= cells)
		abort();
	const sc_vtb &r = v.hist.ring;
	if (r.buf != nullptr && (r.size != r.cols * r.rows || r.tail < 0 || r.tail >= r.size ||
				 v.hist.shown < 0 || v.hist.shown >= r.size))
		abort();
}

void
check_all()
{
	for (int i = 0; i < SC_NVTY; i++)
		check_screen(sc_console.vty[i]);
	if (sc_console.cur < 0 || sc_console.cur >= SC_NVTY)
		abort();
}

} // namespace

FUZZ_TARGET(build, 1, 16384)
{
	host_set_user_window(user, USER_SIZE);
	size_t at = 0;
	while (at + 2 <= size) {
		uint8_t op = data[at], which = data[at + 1];
		at += 2;
		tty *tp = sc_console.vty[which % VTYS].tp;
		if ((op & 0x7f) == 126) {
			size_t n = at < size ? data[at++] : 0;
			n = n < size - at ? n : size - at;
			(void)b_to_q(reinterpret_cast<const char *>(data + at), int(n), &tp->t_outq);
			at += n;
			tp->t_oproc(tp);
			check_all();
			continue;
		}
		u_long cmd;
		if ((op & 0x7f) == 127) {
			uint32_t raw = 0;
			size_t n = size - at < 4 ? size - at : 4;
			memcpy(&raw, data + at, n);
			at += n;
			cmd = raw;
			if (cmd == VTIO_WAIT_ACTIVE)
				continue;
		} else {
			cmd = requests[(op & 0x7f) % NREQUESTS];
		}
		std::vector<uint8_t> arg(request_size(cmd));
		size_t n = arg.size() < size - at ? arg.size() : size - at;
		if (n > 0)
			memcpy(arg.data(), data + at, n);
		at += n;
		curthread->td_ucred = (op & 0x80) ? user_cred : root_cred;
		(void)tp->t_ioctl(tp, cmd, arg.data(), FREAD | FWRITE, curthread);
		curthread->td_ucred = root_cred;
		check_all();
	}
	host_clear_user_window();
}

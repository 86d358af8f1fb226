// The console layer: the drivers of cons_set are probed at cninit, up to
// four become active, and kernel output reaches all of them. /dev/console
// is the first active console's terminal device, and one terminal may take
// console output over (redirection) through a buffer drained by a callout.

#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/msgbuf.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/reboot.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "machine/atomic.h"

namespace kernel {

// Keeps the active consoles on cn_devlist, a list threaded through the fixed array cn_devtab, and
// serves two paths from it. cnputc, cncheckc and cngetc call the driver hooks directly and poll,
// while cnread, cnwrite and the other device entries go through the vnode of the list head, which
// primary_dev opens on demand. Reordering the list with cnselect therefore changes which terminal
// /dev/console means. cn_mute cuts off both paths, and constty diverts device writes until it is
// cleared.
struct tty *constty;
msgbuf consmsgbuf;
static char consbuf[8192];	// the memory behind consmsgbuf
int consmsgbuf_size = sizeof(consbuf);
// With the pause boot flag, console output stops after every line until a
// key is pressed ('.' ends it), until cninit_finish.
u_char console_pausing;
int constty_wakeups_per_second = 5;
int cn_mute;
// Set by the first constty_set. Until then conscallout and consmsgbuf are not initialised and
// constty_clear must leave them alone.
static bool consbuf_ready;
static callout conscallout;

SYSCTL_INT(_kern, OID_AUTO, consmsgbuf_size, CTLFLAG_RD, &consmsgbuf_size, 0,
    "Console tty buffer size");
SYSCTL_INT(_kern, OID_AUTO, constty_wakeups_per_second, CTLFLAG_RW,
    &constty_wakeups_per_second, 0, "Times per second to check for console tty output");

namespace {

constexpr int CNDEVTAB_SIZE = 4;
constexpr u_int RB_MULTIPLE = 0x20000000;

// A null cnd_cn marks a free slot. The slot's index in cn_devtab is also its bit number in
// cons_avail_mask, so entries must not move within the array.
struct cn_device {
	tailq_entry<cn_device> cnd_next;
	// Null until cn_devopen has opened the console's node; a non-null vnode is owned here and has
	// to be given back with vn_close.
	vnode *cnd_vp;
	consdev *cnd_cn;
};
cn_device cn_devtab[CNDEVTAB_SIZE];
tailq_head<cn_device, &cn_device::cnd_next> cn_devlist;
u_int cons_avail_mask;
// Flags of the latest cnopen, kept because later reopens and the vn_close calls have to use the
// same ones.
int openflag;
bool cn_is_open;
int cn_dbctl_depth;

cn_device *
find_active(consdev *cn)
{
	// A zeroed list has no tail pointer yet, so it is initialised on first use. cninit gets here
	// through cnremove before anything has been inserted.
	if (cn_devlist.tqh_last == nullptr)
		cn_devlist.init();
	for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd))
		if (cnd->cnd_cn == cn)
			return cnd;
	return nullptr;
}

bool
skip_now(consdev *cn)
{
	return kdb_active && (cn->cn_flags & CN_FLAG_NODEBUG);
}

} // namespace

void
cninit()
{
	// RB_MUTE takes effect only when the other three flags are clear: RB_MUTE with RB_VERBOSE
	// leaves cn_mute at 0, so the requested messages or prompts stay visible.
	cn_mute = (boothowto & (RB_MUTE | RB_SINGLE | RB_VERBOSE | RB_ASKNAME)) == RB_MUTE;
	consdev *best = nullptr;
	consdev **list;
	SET_FOREACH(list, cons_set) {
		consdev *cn = *list;
		// Drops an entry left by an earlier run, so calling cninit again rebuilds the list from
		// fresh probes.
		cnremove(cn);
		if (cn->cn_probe == nullptr)
			continue;
		// Preset so that a probe which leaves cn_pri untouched counts as finding no device.
		cn->cn_pri = CN_DEAD;
		cn->cn_probe(cn);
		if (cn->cn_pri == CN_DEAD)
			continue;
		// The comparison is strict, so of two drivers with equal priority the earlier one in
		// cons_set wins.
		if (best == nullptr || cn->cn_pri > best->cn_pri)
			best = cn;
		// With RB_MULTIPLE each live driver is added as it is found, and cnselect below moves the
		// best one to the front. cn_init runs only after cnadd found a slot, so a fifth console is
		// left uninitialised.
		if (boothowto & RB_MULTIPLE) {
			if (cnadd(cn) == 0)
				cn->cn_init(cn);
		}
	}
	if (best == nullptr)
		return;
	if (!(boothowto & RB_MULTIPLE)) {
		if (cnadd(best) == 0)
			best->cn_init(best);
	}
	if (boothowto & RB_PAUSE)
		console_pausing = 1;
	cnselect(best);
}

void
cninit_finish()
{
	console_pausing = 0;
}

int
cnadd(consdev *cn)
{
	// An active console counts as success and keeps its place, which lets sysctl_kern_console call
	// cnadd before cnselect without checking first.
	if (find_active(cn) != nullptr)
		return 0;
	for (int i = 0; i < CNDEVTAB_SIZE; i++) {
		cn_device *cnd = &cn_devtab[i];
		if (cnd->cnd_cn != nullptr)
			continue;
		if (cn_devlist.tqh_last == nullptr)
			cn_devlist.init();
		cnd->cnd_cn = cn;
		cnd->cnd_vp = nullptr;
		if (cn->cn_name[0] == '\0')
			printf("WARNING: console at %p has no name\n", static_cast<void *>(cn));
		cn_devlist.insert_tail(cnd);
		if (!(cn->cn_flags & CN_FLAG_NOAVAIL))
			cons_avail_mask |= 1u << i;
		return 0;
	}
	return ENOMEM;
}

void
cnremove(consdev *cn)
{
	cn_device *cnd = find_active(cn);
	if (cnd == nullptr)
		return;
	cn_devlist.remove(cnd);
	if (cnd->cnd_vp != nullptr)
		(void)vn_close(cnd->cnd_vp, openflag, nullptr, curthread);
	cnd->cnd_vp = nullptr;
	cnd->cnd_cn = nullptr;
	// The pointer difference is the slot index: for &cn_devtab[2] this clears bit 2, value 4.
	cons_avail_mask &= ~(1u << (cnd - cn_devtab));
}

void
cnselect(consdev *cn)
{
	cn_device *cnd = find_active(cn);
	if (cnd == nullptr || cnd == cn_devlist.first())
		return;
	cn_devlist.remove(cnd);
	cn_devlist.insert_head(cnd);
}

void
cnavailable(consdev *cn, int available)
{
	cn_device *cnd = find_active(cn);
	if (cnd != nullptr) {
		if (available)
			cons_avail_mask |= 1u << (cnd - cn_devtab);
		else
			cons_avail_mask &= ~(1u << (cnd - cn_devtab));
	}
	// The flag is recorded even for an inactive driver, because a later cnadd reads it to decide
	// whether to set the mask bit.
	if (available)
		cn->cn_flags &= ~CN_FLAG_NOAVAIL;
	else
		cn->cn_flags |= CN_FLAG_NOAVAIL;
}

int
cnunavailable()
{
	return cons_avail_mask == 0;
}

namespace {

// Holds console output after a line until a key is pressed.
void
cnpause()
{
	static const char prompt[] =
	    "<pause; press any key to proceed to next line or '.' to end pause mode>";
	console_pausing = 0;	// the prompt itself must not pause
	for (const char *cp = prompt; *cp != '\0'; cp++)
		cnputc(*cp);
	// A result other than '.' keeps the pause mode on, including the -1 that cngetc gives when
	// there is no console to read.
	int key = cngetc();
	cnputc('\r');
	// sizeof(prompt) counts the terminating null, hence the minus one. The blanks overwrite the
	// prompt, and the carriage returns on either side leave the cursor at the line's start.
	for (size_t i = 0; i < sizeof(prompt) - 1; i++)
		cnputc(' ');
	cnputc('\r');
	console_pausing = key != '.';
}

} // namespace

void
cnputc(int c)
{
	if (cn_mute || c == '\0')
		return;
	for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd)) {
		consdev *cn = cnd->cnd_cn;
		if (skip_now(cn))
			continue;
		// The drivers put out raw characters, so the return to column 0 has to be sent explicitly
		// before the newline.
		if (c == '\n')
			cn->cn_putc(cn, '\r');
		cn->cn_putc(cn, c);
	}
	if (console_pausing && c == '\n' && !kdb_active)
		cnpause();
}

int
cncheckc()
{
	if (cn_mute)
		return -1;
	for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd)) {
		consdev *cn = cnd->cnd_cn;
		if (skip_now(cn))
			continue;
		// Consoles are polled in list order, so when several have input waiting the primary one is
		// served first.
		int c = cn->cn_checkc(cn);
		if (c != -1)
			return c;
	}
	return -1;
}

volatile u_int cn_readers;

int
cngetc()
{
	if (cn_mute || cn_devlist.first() == nullptr)
		return -1;
	atomic_add_int(&cn_readers, 1);
	int c;
	// Polls without sleeping, so it also works where the scheduler cannot run; cn_readers stays
	// raised for as long as a caller spins here.
	while ((c = cncheckc()) == -1)
		continue;
	atomic_subtract_int(&cn_readers, 1);
	// Terminals send a carriage return for the Enter key; callers get a newline.
	return c == '\r' ? '\n' : c;
}

void
cndbctl(int on)
{
	auto each = [](int v) {
		for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd))
			if (cnd->cnd_cn->cn_dbctl != nullptr)
				cnd->cnd_cn->cn_dbctl(cnd->cnd_cn, v);
	};
	// Calls nest, and the drivers hear only of the outermost pair: on, on, off, off calls each
	// hook once with 1 and once with 0.
	if (on && cn_dbctl_depth++ == 0)
		each(on);
	if (!on && --cn_dbctl_depth == 0)
		each(on);
}

// Console redirection.

static void
constty_timeout(void *)
{
	int c;
	while (constty != nullptr && (c = msgbuf_getchar(&consmsgbuf)) != -1) {
		// A failed tputchar ends the redirection: the loop stops on the null constty, and
		// constty_clear below sends the rest of the buffer to the consoles.
		if (tputchar(c, constty) < 0)
			constty = nullptr;
	}
	// The interval is in ticks: with hz at 1000 and the default of 5 wakeups, the buffer is
	// drained every 200 ticks.
	if (constty != nullptr)
		callout_reset(&conscallout, hz / constty_wakeups_per_second, constty_timeout, nullptr);
	else
		constty_clear();
}

void
constty_set(tty *tp)
{
	// Done once only, since a second constty_set may find text still buffered and the callout
	// pending.
	if (!consbuf_ready) {
		consbuf_ready = true;
		msgbuf_init(&consmsgbuf, consbuf, sizeof(consbuf));
		callout_init(&conscallout, 0);
	}
	constty = tp;
	// Called directly, this drains the buffer at once and arms the callout for the following
	// rounds.
	constty_timeout(nullptr);
}

void
constty_clear()
{
	// Cleared before the callout is stopped, so that a timeout running late finds no terminal and
	// does not rearm itself.
	constty = nullptr;
	if (!consbuf_ready)
		return;
	callout_stop(&conscallout);
	int c;
	while ((c = msgbuf_getchar(&consmsgbuf)) != -1)
		cnputc(c);
}

// /dev/console.

namespace {

// Opens (or reopens) the device node of a console; whether it has one now.
bool
cn_devopen(cn_device *cnd, thread *td, int forceopen)
{
	vnode *vp = cnd->cnd_vp;
	// With a live vnode the driver's open routine is called again under the new flags, without a
	// path lookup. Its result is ignored: the answer is whether the console has a device.
	if (vp != nullptr && vp->v_type != VBAD && !forceopen) {
		cdevsw *dsw = vp->v_rdev != nullptr ? vp->v_rdev->si_devsw : nullptr;
		if (dsw == nullptr)
			return false;
		(void)dsw->d_open(vp->v_rdev, openflag, 0, td);
		return true;
	}
	if (vp != nullptr) {
		// Detached before vn_close, which may sleep, so that nobody walking the list picks up a
		// vnode being closed.
		cnd->cnd_vp = nullptr;
		(void)vn_close(vp, openflag, td->td_ucred, td);
	}
	char path[32];
	snprintf(path, sizeof(path), "/dev/%s", cnd->cnd_cn->cn_name);
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, td);
	int flags = openflag;
	if (vn_open(&nd, &flags, 0, -1) != 0)
		return false;
	// vn_open returns the vnode referenced and locked. The reference is kept in cnd_vp, while the
	// path buffer and the lock are released here.
	NDFREE(&nd, NDF_ONLY_PNBUF);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	// Only a character device can act as a console; anything else found under the name is closed
	// again.
	if (nd.ni_vp->v_type == VCHR) {
		cnd->cnd_vp = nd.ni_vp;
		return true;
	}
	(void)vn_close(nd.ni_vp, openflag, td->td_ucred, td);
	return false;
}

// The primary console's device, reopened when its vnode died.
cdev *
primary_dev(thread *td)
{
	cn_device *cnd = cn_devlist.first();
	// Callers must handle null, each in its own way: cnread reports end of file, cnwrite discards
	// the data and cnkqfilter fails with EINVAL.
	if (cn_mute || cnd == nullptr)
		return nullptr;
	if ((cnd->cnd_vp == nullptr || cnd->cnd_vp->v_type == VBAD) && !cn_devopen(cnd, td, 1))
		return nullptr;
	return cnd->cnd_vp->v_rdev;
}

int
cnopen(cdev *, int flag, int, thread *td)
{
	// FWRITE is added even for a read-only open, because the vnodes opened with these flags also
	// carry console output.
	openflag = flag | FWRITE;
	cn_is_open = true;
	if (!cn_mute)
		for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd))
			(void)cn_devopen(cnd, td, 0);
	return 0;
}

int
cnclose(cdev *, int, int, thread *td)
{
	for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd)) {
		vnode *vp = cnd->cnd_vp;
		if (vp == nullptr)
			continue;
		cnd->cnd_vp = nullptr;
		(void)vn_close(vp, openflag, td->td_ucred, td);
	}
	cn_is_open = false;
	return 0;
}

int
cnread(cdev *, uio *uio, int flag)
{
	cdev *dev = primary_dev(curthread);
	if (dev == nullptr)
		return 0;
	if (dev->si_devsw == nullptr)
		return ENXIO;
	return dev->si_devsw->d_read(dev, uio, flag);
}

int
cnwrite(cdev *, uio *uio, int flag)
{
	cdev *dev = primary_dev(curthread);
	if (dev == nullptr) {
		uio->uio_resid = 0;	// discarded
		return 0;
	}
	// Redirection covers writes only; cnread and cnpoll stay with the primary console. A muted
	// console has already returned above, so its output is dropped even while constty is set.
	if (constty != nullptr && constty->t_dev != nullptr)
		dev = constty->t_dev;
	if (dev->si_devsw == nullptr)
		return ENXIO;
	// Must come before d_write, which consumes the uio.
	log_console(uio);
	return dev->si_devsw->d_write(dev, uio, flag);
}

int
cnioctl(cdev *, u_long cmd, caddr_t data, int flag, thread *td)
{
	if (cmd == TIOCCONS && constty != nullptr) {
		int error = suser(td);
		if (error != 0)
			return error;
		// The callout stays armed. Its next run finds constty null and has constty_clear flush the
		// buffer to the consoles.
		constty = nullptr;
		return 0;
	}
	cdev *dev = primary_dev(td);
	if (dev == nullptr)
		return 0;
	if (dev->si_devsw == nullptr)
		return ENXIO;
	return dev->si_devsw->d_ioctl(dev, cmd, data, flag, td);
}

int
cnpoll(cdev *, int events, thread *td)
{
	cdev *dev = primary_dev(td);
	if (dev == nullptr)
		return 0;
	if (dev->si_devsw == nullptr)
		return ENXIO;
	return dev->si_devsw->d_poll(dev, events, td);
}

int
cnkqfilter(cdev *, struct knote *kn)
{
	cdev *dev = primary_dev(curthread);
	if (dev == nullptr)
		return EINVAL;
	if (dev->si_devsw == nullptr)
		return ENXIO;
	return dev->si_devsw->d_kqfilter(dev, kn);
}

cdevsw cn_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "console",
	.d_open = cnopen,
	.d_close = cnclose,
	.d_read = cnread,
	.d_write = cnwrite,
	.d_ioctl = cnioctl,
	.d_poll = cnpoll,
	.d_kqfilter = cnkqfilter,
};

void
cn_drvinit(void *)
{
	(void)make_dev(&cn_cdevsw, 0, 0, 0, 0700, "console");
}

// kern.console: the active names each followed by ",", then "/", then
// every named driver; writing a name adds it as primary, "-name" removes.
int
sysctl_kern_console(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	char buf[128];
	int len = 0;
	auto add = [&](const char *s) {
		// One byte is held back for the terminator, so a long list is cut at 127 characters.
		while (*s != '\0' && len < int(sizeof(buf)) - 1)
			buf[len++] = *s++;
	};
	for (cn_device *cnd = cn_devlist.first(); cnd != nullptr; cnd = cn_devlist.next(cnd)) {
		add(cnd->cnd_cn->cn_name);
		add(",");
	}
	add("/");
	consdev **list;
	SET_FOREACH(list, cons_set) {
		if ((*list)->cn_name[0] != '\0') {
			add((*list)->cn_name);
			add(",");
		}
	}
	buf[len] = '\0';
	// buf works both ways: it goes out as the old value and, on a write, comes back with the new
	// one. With console a active and drivers a and b, a reader sees "a,/a,b,".
	int error = sysctl_handle_string(oidp, buf, sizeof(buf), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	bool remove = buf[0] == '-';
	const char *name = remove ? buf + 1 : buf;
	SET_FOREACH(list, cons_set) {
		consdev *cn = *list;
		if (cn->cn_name[0] == '\0' || strcmp(cn->cn_name, name) != 0)
			continue;
		if (remove) {
			cnremove(cn);
			return 0;
		}
		error = cnadd(cn);
		if (error == 0)
			cnselect(cn);
		return error;
	}
	return ENXIO;
}

int
sysctl_kern_consmute(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	// sysctl_handle_int stores straight into cn_mute, so the old value is needed to recognise a
	// change.
	int ocn_mute = cn_mute;
	int error = sysctl_handle_int(oidp, &cn_mute, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (ocn_mute && !cn_mute && cn_is_open)
		(void)cnopen(nullptr, openflag, 0, curthread);
	// Muting closes the underlying devices although /dev/console itself stays open. cnclose clears
	// cn_is_open, and without setting it again a later unmute would not reopen them.
	if (!ocn_mute && cn_mute && cn_is_open) {
		(void)cnclose(nullptr, openflag, 0, curthread);
		cn_is_open = true;	// the open flag stays set
	}
	(void)arg1;
	(void)arg2;
	return 0;
}

} // namespace

SYSCTL_PROC(_kern, OID_AUTO, console, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_console, "A", "Console device control");
SYSCTL_PROC(_kern, OID_AUTO, consmute, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_consmute, "I", "");
SYSINIT(cndev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, cn_drvinit, nullptr);

} // namespace kernel

// The old terminal interface: speed codes, the old flag word and the old
// character tables, translated to and from the mode record before the
// generic ioctl handler runs.

#include "sys/errno.h"
#include "sys/ioctl_compat.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

// Translates the old terminal ioctls to and from termios. For a set command, ttcompat copies the
// current modes, ttsetcompat edits the copy and picks the modern command, and ttioctl applies it.
// For a get command, the answer is rebuilt from the modes in force. The old flag word lives in
// t_flags: its low half belongs to the sgttyb calls and its high half to the local-mode calls, so
// each path takes care to preserve or refresh the other half.
int ttydebug;
SYSCTL_INT(_debug, OID_AUTO, ttydebug, CTLFLAG_RW, &ttydebug, 0, "");

namespace {

// The highest valid code, and so the last index of compatspcodes.
constexpr int MAX_SPEED_CODE = 17;
// Speed of each old speed code.
constexpr int compatspcodes[MAX_SPEED_CODE + 1] = {
	0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
	19200, 38400, 57600, 115200,
};

// Old speed code of each speed, the largest speed first; the code for a
// speed is that of the first speed not above it.
struct speedtab {
	int sp_speed;
	int sp_code;
};
constexpr speedtab compatspeeds[] = {
	{115200, 17}, {57600, 16}, {38400, 15}, {19200, 14}, {9600, 13}, {4800, 12},
	{2400, 11}, {1800, 10}, {1200, 9}, {600, 8}, {300, 7}, {200, 6}, {150, 5},
	{134, 4}, {110, 3}, {75, 2}, {50, 1}, {0, 0}, {-1, -1},
};

int
ttcompatspeedtab(int speed, const speedtab *table)
{
	// Zero has a code of its own and must not fall through to the code for very low speeds.
	if (speed == 0)
		return 0;
	for (; table->sp_speed > 0; table++)
		if (table->sp_speed <= speed)
			return table->sp_code;
	return 1;	// below 50
}

// The character size, parity, stripping and output processing that the
// old flags' RAW, LITOUT, PASS8 and ANYP ask for.
void
compat_charsize(int flags, tcflag_t &iflag, tcflag_t &oflag, tcflag_t &cflag)
{
	cflag &= ~(CSIZE | PARENB);
	if (flags & (RAW | LITOUT | PASS8)) {
		cflag |= CS8;
		// Input is stripped to seven bits for LITOUT alone, or for PASS8 with ANYP when RAW is
		// off. ttcompatgetflags reports eight bits with stripping as that second pair, so the
		// setting survives a round trip.
		if (!(flags & (RAW | PASS8)) || (flags & (RAW | PASS8 | ANYP)) == (PASS8 | ANYP))
			iflag |= ISTRIP;
		else
			iflag &= ~ISTRIP;
		if (flags & (RAW | LITOUT))
			oflag &= ~OPOST;
		else
			oflag |= OPOST;
	} else {
		// With none of the three flags the line is seven bits plus parity, input stripped and
		// output processed.
		cflag |= CS7 | PARENB;
		iflag |= ISTRIP;
		oflag |= OPOST;
	}
}

void
ttcompatsetflags(tty *tp, termios *t)
{
	// Works from the stored word, so the caller must update t_flags first.
	int flags = tp->t_flags;
	tcflag_t iflag = t->c_iflag, oflag = t->c_oflag, lflag = t->c_lflag, cflag = t->c_cflag;
	if (flags & RAW) {
		// RAW replaces the input modes outright, while the other branch adjusts what was there.
		iflag = IGNBRK;
		lflag &= ~(ECHOCTL | ISIG | ICANON | IEXTEN);
	} else {
		iflag &= ~(PARMRK | IGNPAR | IGNCR | INLCR);
		iflag |= BRKINT | IXON | IMAXBEL;
		lflag |= ISIG | IEXTEN | ECHOCTL;
		if (flags & XTABS)
			oflag |= OXTABS;
		else
			oflag &= ~OXTABS;
		if (flags & CBREAK)
			lflag &= ~ICANON;
		else
			lflag |= ICANON;
		if (flags & CRMOD) {
			iflag |= ICRNL;
			oflag |= ONLCR;
		} else {
			iflag &= ~ICRNL;
			oflag &= ~ONLCR;
		}
	}
	if (flags & OLD_ECHO)
		lflag |= ECHO;
	else
		lflag &= ~ECHO;
	compat_charsize(flags, iflag, oflag, cflag);
	// Parity is checked on input only when exactly one of the two is asked for; with both or
	// neither, either kind is accepted and PARODD is left as it was.
	if ((flags & (EVENP | ODDP)) == EVENP) {
		iflag |= INPCK;
		cflag &= ~PARODD;
	} else if ((flags & (EVENP | ODDP)) == ODDP) {
		iflag |= INPCK;
		cflag |= PARODD;
	} else {
		iflag &= ~INPCK;
	}
	if (flags & TANDEM)
		iflag |= IXOFF;
	else
		iflag &= ~IXOFF;
	// The sense is reversed: DECCTQ set means that not just any character restarts output.
	if (!(flags & DECCTQ))
		iflag |= IXANY;
	else
		iflag &= ~IXANY;
	t->c_iflag = iflag;
	t->c_oflag = oflag;
	t->c_lflag = lflag;
	t->c_cflag = cflag;
}

void
ttcompatsetlflags(tty *tp, termios *t)
{
	int flags = tp->t_flags;
	tcflag_t iflag = t->c_iflag, oflag = t->c_oflag, lflag = t->c_lflag, cflag = t->c_cflag;
	iflag &= ~(PARMRK | IGNPAR | IGNCR | INLCR);
	auto set = [](tcflag_t &w, tcflag_t bit, bool on) { w = on ? (w | bit) : (w & ~bit); };
	set(lflag, ECHOE, flags & CRTERA);
	set(lflag, ECHOKE, flags & CRTKIL);
	set(lflag, ECHOPRT, flags & PRTERA);
	set(lflag, ECHOCTL, flags & CTLECH);
	set(iflag, IXOFF, flags & TANDEM);
	set(iflag, IXANY, !(flags & DECCTQ));
	set(cflag, MDMBUF, flags & MDMBUF_OLD);
	set(cflag, HUPCL, !(flags & NOHANG));
	lflag &= ~(TOSTOP | FLUSHO | PENDIN | NOFLSH);
	// These four bits have the same values in both words, so they are copied across without
	// translation.
	lflag |= tcflag_t(flags) & (TOSTOP | FLUSHO | PENDIN | NOFLSH);
	compat_charsize(flags, iflag, oflag, cflag);
	t->c_iflag = iflag;
	t->c_oflag = oflag;
	t->c_lflag = lflag;
	t->c_cflag = cflag;
}

// Builds the mode record for an old set command; *com becomes the new
// command to run.
int
ttsetcompat(tty *tp, u_long *com, caddr_t data, termios *term)
{
	switch (*com) {
	case TIOCSETP:
	case TIOCSETN: {
		auto *sg = reinterpret_cast<sgttyb *>(data);
		// Read as unsigned, so a code with the top bit set fails the range check instead of
		// becoming a negative index.
		int ispeed = u_char(sg->sg_ispeed), ospeed = u_char(sg->sg_ospeed);
		if (ispeed > MAX_SPEED_CODE || ospeed > MAX_SPEED_CODE)
			return EINVAL;
		// A code that merely repeats the current speed keeps the exact one. At 14400 a reader is
		// told 13; writing 13 back leaves 14400 rather than dropping to 9600.
		if (ispeed != ttcompatspeedtab(int(tp->t_ispeed), compatspeeds))
			term->c_ispeed = speed_t(compatspcodes[ispeed]);
		else
			term->c_ispeed = tp->t_ispeed;
		if (ospeed != ttcompatspeedtab(int(tp->t_ospeed), compatspeeds))
			term->c_ospeed = speed_t(compatspcodes[ospeed]);
		else
			term->c_ospeed = tp->t_ospeed;
		term->c_cc[VERASE] = cc_t(sg->sg_erase);
		term->c_cc[VKILL] = cc_t(sg->sg_kill);
		tp->t_flags = (tp->t_flags & int(0xffff0000)) | sg->sg_flags;
		// Must follow the store to t_flags, which it reads. TIOCSETP then goes on as TIOCSETAF,
		// which drains output and flushes input, and TIOCSETN as TIOCSETA, which acts at once.
		ttcompatsetflags(tp, term);
		*com = *com == TIOCSETP ? TIOCSETAF : TIOCSETA;
		return 0;
	}
	case TIOCSETC: {
		auto *tc = reinterpret_cast<tchars *>(data);
		cc_t *cc = term->c_cc;
		cc[VINTR] = cc_t(tc->t_intrc);
		cc[VQUIT] = cc_t(tc->t_quitc);
		cc[VSTART] = cc_t(tc->t_startc);
		cc[VSTOP] = cc_t(tc->t_stopc);
		cc[VEOF] = cc_t(tc->t_eofc);
		cc[VEOL] = cc_t(tc->t_brkc);
		// Disabling the old break character turns off the second end-of-line character as well;
		// otherwise VEOL2 keeps its value.
		if (cc_t(tc->t_brkc) == TTY_VDISABLE)
			cc[VEOL2] = TTY_VDISABLE;
		*com = TIOCSETA;
		return 0;
	}
	case TIOCSLTC: {
		auto *ltc = reinterpret_cast<ltchars *>(data);
		cc_t *cc = term->c_cc;
		cc[VSUSP] = cc_t(ltc->t_suspc);
		cc[VDSUSP] = cc_t(ltc->t_dsuspc);
		cc[VREPRINT] = cc_t(ltc->t_rprntc);
		cc[VDISCARD] = cc_t(ltc->t_flushc);
		cc[VWERASE] = cc_t(ltc->t_werasc);
		cc[VLNEXT] = cc_t(ltc->t_lnextc);
		*com = TIOCSETA;
		return 0;
	}
	case TIOCLBIS:
	case TIOCLBIC:
	case TIOCLSET: {
		int v = *reinterpret_cast<int *>(data);
		if (*com == TIOCLSET) {
			// The caller's 16 local bits sit in the high half: a v of 1 is stored as 0x10000.
			tp->t_flags = (tp->t_flags & 0xffff) | (v << 16);
		} else {
			// Setting or clearing single bits needs a true starting point, so the high half is
			// first rebuilt from the modes in force. TIOCLSET replaces it whole and can do
			// without.
			tp->t_flags = (ttcompatgetflags(tp) & int(0xffff0000)) | (tp->t_flags & 0xffff);
			if (*com == TIOCLBIS)
				tp->t_flags |= v << 16;
			else
				tp->t_flags &= ~(v << 16);
		}
		ttcompatsetlflags(tp, term);
		*com = TIOCSETA;
		return 0;
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace

int
ttcompatgetflags(tty *tp)
{
	// The reverse of the two setters. It computes the word without storing it; callers decide
	// which half of t_flags to refresh.
	tcflag_t iflag = tp->t_iflag, lflag = tp->t_lflag, oflag = tp->t_oflag, cflag = tp->t_cflag;
	int flags = 0;
	if (iflag & IXOFF)
		flags |= TANDEM;
	// Either direction of newline mapping is enough to report CRMOD, though setting CRMOD turns on
	// both.
	if ((iflag & ICRNL) || (oflag & ONLCR))
		flags |= CRMOD;
	if ((cflag & CSIZE) == CS8) {
		flags |= PASS8;
		if (iflag & ISTRIP)
			flags |= ANYP;
	} else if (cflag & PARENB) {
		// Parity enabled but not checked on input is reported as ANYP.
		if (iflag & INPCK)
			flags |= (cflag & PARODD) ? ODDP : EVENP;
		else
			flags |= ANYP;
	}
	bool eight_no_parity = (cflag & (CSIZE | PARENB)) == CS8;
	if (!(lflag & ICANON)) {
		// Without line editing the mode is RAW only if nothing else touches the data; any flow
		// control, stripping, parity checking, signals or extended processing makes it CBREAK.
		if ((iflag & (IXON | ISTRIP | INPCK)) || (lflag & (ISIG | IEXTEN)) || !eight_no_parity)
			flags |= CBREAK;
		else
			flags |= RAW;
	}
	if (!(flags & RAW) && !(oflag & OPOST) && eight_no_parity)
		flags |= LITOUT;
	if (cflag & MDMBUF)
		flags |= MDMBUF_OLD;
	if (!(cflag & HUPCL))
		flags |= NOHANG;
	if (oflag & OXTABS)
		flags |= XTABS;
	// CRTBS has no mode of its own, so it is reported along with either erase style.
	if (lflag & ECHOE)
		flags |= CRTERA | CRTBS;
	if (lflag & ECHOKE)
		flags |= CRTKIL | CRTBS;
	if (lflag & ECHOPRT)
		flags |= PRTERA;
	if (lflag & ECHOCTL)
		flags |= CTLECH;
	if (!(iflag & IXANY))
		flags |= DECCTQ;
	flags |= int(lflag & (ECHO | TOSTOP | FLUSHO | PENDIN | NOFLSH));
	if (ttydebug)
		printf("getflags: %x\n", flags);
	return flags;
}

int
ttcompat(tty *tp, u_long com, caddr_t data, int flag)
{
	switch (com) {
	case TIOCSETP:
	case TIOCSETN:
	case TIOCSETC:
	case TIOCSLTC:
	case TIOCLBIS:
	case TIOCLBIC:
	case TIOCLSET: {
		// Edits go to a copy, so a rejected request leaves the terminal's modes alone.
		termios term = tp->t_termios;
		int error = ttsetcompat(tp, &com, data, &term);
		if (error != 0)
			return error;
		return ttioctl(tp, com, &term, flag);
	}
	case TIOCGETP: {
		auto *sg = reinterpret_cast<sgttyb *>(data);
		cc_t *cc = tp->t_cc;
		sg->sg_ospeed = char(ttcompatspeedtab(int(tp->t_ospeed), compatspeeds));
		// An input speed of zero means the same as the output speed, so that code is reported.
		sg->sg_ispeed = tp->t_ispeed == 0 ? sg->sg_ospeed
						  : char(ttcompatspeedtab(int(tp->t_ispeed), compatspeeds));
		sg->sg_erase = char(cc[VERASE]);
		sg->sg_kill = char(cc[VKILL]);
		tp->t_flags = ttcompatgetflags(tp);
		sg->sg_flags = uint16_t(tp->t_flags);
		return 0;
	}
	case TIOCGETC: {
		auto *tc = reinterpret_cast<tchars *>(data);
		cc_t *cc = tp->t_cc;
		tc->t_intrc = char(cc[VINTR]);
		tc->t_quitc = char(cc[VQUIT]);
		tc->t_startc = char(cc[VSTART]);
		tc->t_stopc = char(cc[VSTOP]);
		tc->t_eofc = char(cc[VEOF]);
		tc->t_brkc = char(cc[VEOL]);
		return 0;
	}
	case TIOCGLTC: {
		auto *ltc = reinterpret_cast<ltchars *>(data);
		cc_t *cc = tp->t_cc;
		ltc->t_suspc = char(cc[VSUSP]);
		ltc->t_dsuspc = char(cc[VDSUSP]);
		ltc->t_rprntc = char(cc[VREPRINT]);
		ltc->t_flushc = char(cc[VDISCARD]);
		ltc->t_werasc = char(cc[VWERASE]);
		ltc->t_lnextc = char(cc[VLNEXT]);
		return 0;
	}
	case TIOCLGET:
		// Refreshes the high half this command reports and keeps the stored low half.
		tp->t_flags = (ttcompatgetflags(tp) & int(0xffff0000)) | (tp->t_flags & 0xffff);
		*reinterpret_cast<int *>(data) = int(u_int(tp->t_flags) >> 16);
		if (ttydebug)
			printf("CLGET: returning %x\n", *reinterpret_cast<int *>(data));
		return 0;
	// Discipline 0 is shown to old callers as 2; OTIOCSETD turns 2 back into 0.
	case OTIOCGETD:
		*reinterpret_cast<int *>(data) = tp->t_line ? tp->t_line : 2;
		return 0;
	case OTIOCSETD: {
		int ldisczero = 0;
		return ttioctl(tp, TIOCSETD,
		    *reinterpret_cast<int *>(data) == 2 ? static_cast<void *>(&ldisczero) : data, flag);
	}
	case OTIOCCONS: {
		// The old command carries no on or off value, so a one is supplied.
		int one = 1;
		return ttioctl(tp, TIOCCONS, &one, flag);
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel

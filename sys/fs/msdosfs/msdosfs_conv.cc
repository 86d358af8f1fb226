// FAT name and time conversion: DOS dates and times, 8.3 names with the
// Windows 95 rules for making them (with "~n" generation numbers), long
// names in 13-character pieces with their checksums, and the buffer in
// which the pieces of a long name are gathered while a directory is read.

#include "fs/msdosfs/msdosfs.h"
#include "fs/msdosfs/msdosfs_tables.h"
#include "sys/dirent.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t regyear[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr uint16_t leapyear[12] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// System-to-DOS cache; DOS-to-system cache.
uint32_t lasttime, lastday;
uint16_t lastddate, lastdtime;
bool lasttime_valid, lastday_valid;
u_int lastdosdate;
uint32_t lastseconds;
bool lastdosdate_valid;

// The long-name buffer; byte 255 stays NUL.
char nambuf[WIN_MAXLEN + 1];
int nambuf_len;
int nambuf_last_id = -1;

} // namespace

void
unix2dostime(const timespec *tsp, uint16_t *ddp, uint16_t *dtp, uint8_t *dhp)
{
	uint32_t t = uint32_t(tsp->tv_sec - tz_minuteswest * 60);
	t &= ~1u;
	if (!lasttime_valid || lasttime != t) {
		lasttime = t;
		lasttime_valid = true;
		lastdtime = uint16_t(((t / 2) % 30) | ((t / 60) % 60) << 5 | ((t / 3600) % 24) << 11);
		uint32_t days = t / 86400;
		if (!lastday_valid || days != lastday) {
			lastday = days;
			lastday_valid = true;
			uint32_t year;
			for (year = 1970;; year++) {
				uint32_t inc = (year & 3) == 0 ? 366 : 365;
				if (days < inc)
					break;
				days -= inc;
			}
			const uint16_t *months = (year & 3) == 0 ? leapyear : regyear;
			uint32_t month;
			for (month = 0; month < 11; month++)
				if (days < months[month])
					break;
			if (month > 0)
				days -= months[month - 1];
			lastddate = uint16_t((days + 1) | (month + 1) << 5);
			if (year > 1980)
				lastddate = uint16_t(lastddate + ((year - 1980) << 9));
		}
	}
	if (dtp != nullptr)
		*dtp = lastdtime;
	if (dhp != nullptr)
		*dhp = uint8_t((tsp->tv_sec & 1) * 100 + tsp->tv_nsec / 10000000);
	*ddp = lastddate;
}

void
dos2unixtime(u_int dd, u_int dt, u_int dh, timespec *tsp)
{
	if (dd == 0) {
		tsp->tv_sec = 0;
		tsp->tv_nsec = 0;
		return;
	}
	uint32_t seconds = 2 * (dt & 0x1f) + ((dt >> 5) & 0x3f) * 60 + ((dt >> 11) & 0x1f) * 3600 +
	    dh / 100;
	if (!lastdosdate_valid || lastdosdate != dd) {
		lastdosdate = dd;
		lastdosdate_valid = true;
		uint32_t year = dd >> 9;
		uint32_t days = year * 365 + year / 4 + 1;
		if ((year & 3) == 0)
			days--;
		const uint16_t *months = (year & 3) == 0 ? leapyear : regyear;
		uint32_t month = (dd >> 5) & 0xf;
		if (month < 1 || month > 12) {
			printf("dos2unixtime(): month value out of range (%ld)\n", long(month));
			month = 1;
		}
		if (month > 1)
			days += months[month - 2];
		days += (dd & 0x1f) - 1;
		lastseconds = days * 86400 + 315532800;
	}
	tsp->tv_sec = time_t(seconds + lastseconds + uint32_t(tz_minuteswest * 60));
	tsp->tv_nsec = long(dh % 100) * 10000000;
}

int
dos2unixfn(const uint8_t dn[11], uint8_t *un, int lower, msdosfsmount *)
{
	int len = 0;
	auto put = [&](uint8_t c) {
		c = dos2unix[c];
		if (lower & (LCASE_BASE | LCASE_EXT))
			c = u2l[c];
		un[len++] = c;
	};
	for (int i = 0; i < 8 && dn[i] != ' '; i++)
		put(i == 0 && dn[0] == SLOT_E5 ? uint8_t(SLOT_DELETED) : dn[i]);
	if (dn[8] != ' ') {
		un[len++] = '.';
		for (int i = 8; i < 11 && dn[i] != ' '; i++)
			put(dn[i]);
	}
	un[len] = 0;
	return len;
}

int
unix2dosfn(const uint8_t *un, uint8_t dn[12], int unlen, u_int gen, msdosfsmount *)
{
	memset(dn, ' ', 11);
	dn[11] = 0;
	if (unlen == 1 && un[0] == '.') {
		dn[0] = '.';
		return gen <= 1;
	}
	if (unlen == 2 && un[0] == '.' && un[1] == '.') {
		dn[0] = dn[1] = '.';
		return gen <= 1;
	}
	int i;
	for (i = 0; i < unlen && (un[i] == ' ' || un[i] == '.'); i++)
		;
	if (i == unlen)
		return 0;
	for (i = 0; i < unlen; i++)
		if (unix2dos[un[i]] == 0)
			return 0;

	// The extension follows the last dot that some other character
	// follows.
	int ext = -1, pending = -1;
	for (i = 1; i < unlen; i++) {
		if (un[i] == '.') {
			if (pending < 0)
				pending = i;
		} else if (un[i] != ' ' && pending >= 0) {
			ext = pending;
			pending = -1;
		}
	}

	int conv = 1;
	auto store = [&](const uint8_t *from, const uint8_t *to, int at, int room) {
		int j = 0;
		for (; from < to && j < room; from++) {
			uint8_t c = unix2dos[*from];
			if (c == 2) {
				conv = 3;
				continue;
			}
			if (c == 1) {
				c = '_';
				conv = 3;
			} else if ((c & 0x80) || c != *from) {
				if (conv < 2)
					conv = 2;
			}
			dn[at + j++] = c;
		}
		if (from < to)
			conv = 3;	// characters left over
		return j;
	};
	const uint8_t *baseend;
	if (ext >= 0) {
		const uint8_t *extend = un + (pending >= 0 ? pending : unlen);
		(void)store(un + ext + 1, extend, 8, 3);
		baseend = un + ext;
	} else {
		int last = unlen;
		while (last > 0 && (un[last - 1] == ' ' || un[last - 1] == '.'))
			last--;
		baseend = un + last;
	}
	int blen = store(un, baseend, 0, 8);
	if (blen == 0) {
		dn[0] = '_';
		conv = 3;
	}

	if (conv != 3) {
		if (gen > 1)
			return 0;
	} else if (gen != 0) {
		char gentext[16];
		int glen = snprintf(gentext, sizeof(gentext), "~%u", gen);
		if (glen > 7)
			return 0;
		int at = 8;
		while (at > 0 && dn[at - 1] == ' ')
			at--;
		if (at + glen > 8)
			at = 8 - glen;
		memcpy(dn + at, gentext, size_t(glen));
		for (at += glen; at < 8; at++)
			dn[at] = ' ';
	}
	if (dn[0] == SLOT_DELETED)
		dn[0] = SLOT_E5;
	return conv;
}

int
winLenFixup(const uint8_t *un, int unlen)
{
	while (unlen > 0 && (un[unlen - 1] == ' ' || un[unlen - 1] == '.'))
		unlen--;
	return unlen;
}

int
unix2winfn(const uint8_t *un, int unlen, winentry *wep, int cnt, int chksum, msdosfsmount *)
{
	unlen = winLenFixup(un, unlen);
	int skip = (cnt - 1) * WIN_CHARS;
	un += skip;
	unlen -= skip;
	memset(wep, 0xff, sizeof(*wep));
	wep->weCnt = uint8_t(cnt);
	wep->weAttributes = ATTR_WIN95;
	wep->weReserved1 = 0;
	wep->weChksum = uint8_t(chksum);
	wep->weReserved2[0] = wep->weReserved2[1] = 0;
	uint8_t *slots[WIN_CHARS];
	for (int i = 0; i < 5; i++)
		slots[i] = wep->wePart1 + 2 * i;
	for (int i = 0; i < 6; i++)
		slots[5 + i] = wep->wePart2 + 2 * i;
	for (int i = 0; i < 2; i++)
		slots[11 + i] = wep->wePart3 + 2 * i;
	bool ended = false;
	for (int i = 0; i < WIN_CHARS; i++) {
		if (unlen > 0) {
			putushort(slots[i], *un++);
			unlen--;
		} else {
			putushort(slots[i], 0);
			ended = true;
			break;
		}
	}
	if (ended || unlen <= 0) {
		wep->weCnt |= WIN_LAST;
		return 0;
	}
	return 1;
}

int
win2unixfn(const winentry *wep, int chksum, msdosfsmount *)
{
	int order = wep->weCnt & ~WIN_LAST;
	if (order == 0 || order > WIN_MAXSLOTS)
		return -1;
	if (wep->weCnt & WIN_LAST) {
		chksum = wep->weChksum;
	} else if (chksum != wep->weChksum || nambuf_last_id != order) {
		// Pieces come last first and must follow one another.
		return -1;
	}
	const uint8_t *slots[WIN_CHARS];
	for (int i = 0; i < 5; i++)
		slots[i] = wep->wePart1 + 2 * i;
	for (int i = 0; i < 6; i++)
		slots[5 + i] = wep->wePart2 + 2 * i;
	for (int i = 0; i < 2; i++)
		slots[11 + i] = wep->wePart3 + 2 * i;
	char piece[WIN_CHARS];
	int len = 0;
	for (int i = 0; i < WIN_CHARS; i++) {
		uint16_t code = getushort(slots[i]);
		if (code == 0)
			break;
		if (code == '/')
			return -1;
		piece[len++] = code > 0xff ? '?' : char(code);
	}
	if (wep->weCnt & WIN_LAST)
		mbnambuf_init();
	mbnambuf_write(piece, len, order - 1);
	return chksum;
}

int
winChkName(const uint8_t *un, int unlen, int chksum, msdosfsmount *)
{
	dirent d;
	bool whole = nambuf_last_id == 0;
	if (mbnambuf_flush(&d) == nullptr || !whole || d.d_namlen == 0)
		return -1;
	unlen = winLenFixup(un, unlen);
	if (unlen != d.d_namlen)
		return -2;
	for (int i = 0; i < unlen; i++)
		if (u2l[un[i]] != u2l[uint8_t(d.d_name[i])])
			return -2;
	return chksum;
}

uint8_t
winChksum(const uint8_t *name)
{
	uint8_t s = 0;
	for (int i = 0; i < 11; i++)
		s = uint8_t(((s & 1) << 7 | s >> 1) + name[i]);
	return s;
}

int
winSlotCnt(const uint8_t *un, int unlen, msdosfsmount *)
{
	unlen = winLenFixup(un, unlen);
	if (unlen > WIN_MAXLEN)
		return 0;
	return (unlen + WIN_CHARS - 1) / WIN_CHARS;
}

void
mbnambuf_init()
{
	nambuf_len = 0;
	nambuf_last_id = -1;
	nambuf[WIN_MAXLEN] = 0;
}

void
mbnambuf_write(const char *name, int len, int id)
{
	if (nambuf_len + len > WIN_MAXLEN || id * WIN_CHARS + len > WIN_MAXLEN) {
		printf("msdosfs: file name %ld too long\n", long(nambuf_len + len));
		return;
	}
	memcpy(nambuf + id * WIN_CHARS, name, size_t(len));
	nambuf_len += len;
	nambuf_last_id = id;
}

char *
mbnambuf_flush(dirent *dp)
{
	if (nambuf_len > WIN_MAXLEN || nambuf_last_id != 0) {
		mbnambuf_init();
		return nullptr;
	}
	memcpy(dp->d_name, nambuf, size_t(nambuf_len));
	dp->d_name[nambuf_len] = 0;
	dp->d_namlen = uint8_t(nambuf_len);
	mbnambuf_init();
	return dp->d_name;
}

} // namespace kernel

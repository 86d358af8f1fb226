// FAT name and time conversion: DOS dates and times, 8.3 names with the
// Windows 95 rules for making them (with "~n" generation numbers), long
// names in 13-character pieces with their checksums, and the buffer in
// which the pieces of a long name are gathered while a directory is read.

#include "fs/msdosfs/msdosfs.h"
#include "fs/msdosfs/msdosfs_tables.h"
#include "sys/dirent.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Converts names and times between their Unix and FAT forms, in both directions. Each character
// goes through one of the four single-character converters, which use either the fixed tables or
// the kiconv hook, so the name routines work the same way with both. Long names are written one
// 13-character entry at a time and read back last piece first into an mbnambuf, which the caller
// starts with mbnambuf_init, fills through win2unixfn and empties with mbnambuf_flush or
// winChkName. Time conversion keeps its latest results in file-wide variables, so stamps that fall
// on the same day skip the calendar work.
MALLOC_DECLARE(M_MSDOSFSMNT);

namespace {

// Days from the start of the year to the end of each month. The first entry greater than a
// zero-based day of the year gives its month: day 31 is not below 31 but is below 59, so it is 1
// February.
constexpr uint16_t regyear[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr uint16_t leapyear[12] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// System-to-DOS cache; DOS-to-system cache.
uint32_t lasttime, lastday;
uint16_t lastddate, lastdtime;
// Separate flags are needed because zero is itself a possible key, such as day 0 for 1 January
// 1970.
bool lasttime_valid, lastday_valid;
u_int lastdosdate;
uint32_t lastseconds;
bool lastdosdate_valid;

} // namespace

iconv_functions *msdosfs_iconv;

bool
msdosfs_kiconv(const msdosfsmount *pmp)
{
	return pmp != nullptr && (pmp->pm_flags & MSDOSFSMNT_KICONV) && msdosfs_iconv != nullptr;
}

namespace {

// One character through handle: the bytes produced (0-2), packed high
// byte first into *out; *instr and *ilen advance past what was used.
size_t
convchr(void *handle, const uint8_t **instr, size_t *ilen, int casetype, uint16_t *out)
{
	// The hook's return value is ignored. Callers judge the outcome by how far *ilen fell and by
	// the number of bytes produced, either of which may be zero.
	const char *in = reinterpret_cast<const char *>(*instr);
	char buf[2];
	char *o = buf;
	size_t olen = sizeof(buf);
	if (casetype != 0)
		(void)msdosfs_iconv->convchr_case(handle, &in, ilen, &o, &olen, casetype);
	else
		(void)msdosfs_iconv->convchr(handle, &in, ilen, &o, &olen);
	*instr = reinterpret_cast<const uint8_t *>(in);
	size_t got = sizeof(buf) - olen;
	*out = got == 2 ? uint16_t(uint8_t(buf[0]) << 8 | uint8_t(buf[1])) :
	    got == 1 ? uint8_t(buf[0]) : 0;
	return got;
}

// Advances past one byte: what a character that converts to nothing uses.
void
skip_byte(const uint8_t **instr, size_t *ilen)
{
	(*instr)++;
	(*ilen)--;
}

} // namespace

// Besides a DOS character, the result may be a code that unix2dosfn acts on: 0 rejects the whole
// name, 1 stands for a character to be replaced by an underscore, and 2 for one to be left out.
// *ilen must not be zero.
uint16_t
unix2doschr(const uint8_t **instr, size_t *ilen, msdosfsmount *pmp)
{
	if (!msdosfs_kiconv(pmp)) {
		uint8_t c = unix2dos[**instr];
		skip_byte(instr, ilen);
		return c;
	}
	// How many bytes the character takes, from its Unicode form.
	const uint8_t *p = *instr;
	size_t left = *ilen;
	// Only the input length matters here; the Unicode value itself is not used.
	uint16_t wc;
	(void)convchr(pmp->pm_u2w, &p, &left, 0, &wc);
	size_t clen = *ilen - left;
	if (clen == 0) {
		skip_byte(instr, ilen);
		return 0;
	}
	// Keeps the table's special codes for ASCII in force under kiconv too, where the hook would
	// return an ordinary character.
	if (clen == 1 && **instr < 0x80 && unix2dos[**instr] <= 2) {
		uint8_t c = unix2dos[**instr];
		skip_byte(instr, ilen);
		return c;
	}
	p = *instr;
	left = clen;
	uint16_t dc;
	size_t got = convchr(pmp->pm_u2d, &p, &left, KICONV_UPPER, &dc);
	*instr += clen;
	*ilen -= clen;
	// The character is known in Unicode but has no DOS form, so it becomes an underscore.
	return got == 0 ? 1 : dc;
}

uint16_t
dos2unixchr(const uint8_t **instr, size_t *ilen, int lower, msdosfsmount *pmp)
{
	if (!msdosfs_kiconv(pmp)) {
		uint8_t c = dos2unix[**instr];
		if (lower)
			c = u2l[c];
		skip_byte(instr, ilen);
		return c;
	}
	size_t before = *ilen;
	uint16_t c;
	size_t got = convchr(pmp->pm_d2u, instr, ilen, lower ? KICONV_LOWER : 0, &c);
	// Nothing was consumed, so one byte is skipped by hand; otherwise a caller looping on *ilen
	// would never finish.
	if (*ilen == before) {
		skip_byte(instr, ilen);
		return '?';
	}
	return got == 0 ? '?' : c;
}

// Zero means the end of the input, a character that cannot be converted, or a result that is not
// two bytes. unix2winfn takes it as the end of the name.
uint16_t
unix2winchr(const uint8_t **instr, size_t *ilen, int lower, msdosfsmount *pmp)
{
	if (*ilen == 0)
		return 0;
	if (!msdosfs_kiconv(pmp)) {
		uint8_t c = **instr;
		if (lower)
			c = u2l[c];
		skip_byte(instr, ilen);
		return c;
	}
	size_t before = *ilen;
	uint16_t wc;
	size_t got = convchr(pmp->pm_u2w, instr, ilen, lower ? KICONV_LOWER : 0, &wc);
	if (*ilen == before) {
		skip_byte(instr, ilen);
		return 0;
	}
	return got == 2 ? wc : 0;
}

uint16_t
win2unixchr(uint16_t wc, msdosfsmount *pmp)
{
	if (!msdosfs_kiconv(pmp))
		return wc > 0xff ? uint16_t('?') : wc;
	const uint8_t in[2] = {uint8_t(wc >> 8), uint8_t(wc)};
	const uint8_t *p = in;
	size_t left = sizeof(in);
	uint16_t c;
	return convchr(pmp->pm_w2u, &p, &left, 0, &c) == 0 ? uint16_t('?') : c;
}

// With conversion, the skipped length is found by really converting outlen characters, since
// characters may differ in input size. The largest skip for a 20-entry name is 19 * 13 characters,
// or 494 bytes at weight 2, which fits the 512-byte scratch area.
size_t
mbsadjpos(const uint8_t **instr, size_t inlen, size_t outlen, int weight, int flag, void *handle)
{
	if (!(flag & MSDOSFSMNT_KICONV) || msdosfs_iconv == nullptr) {
		size_t n = inlen < outlen ? inlen : outlen;
		*instr += n;
		return inlen - n;
	}
	// Convert into a scratch area as large as outlen characters; what the
	// conversion used is what those characters take.
	char scratch[2 * (WIN_MAXLEN + 1)];
	size_t room = outlen * size_t(weight);
	if (room > sizeof(scratch))
		room = sizeof(scratch);
	const char *in = reinterpret_cast<const char *>(*instr);
	char *o = scratch;
	(void)msdosfs_iconv->conv(handle, &in, &inlen, &o, &room);
	*instr = reinterpret_cast<const uint8_t *>(in);
	return inlen;
}


void
unix2dostime(const timespec *tsp, uint16_t *ddp, uint16_t *dtp, uint8_t *dhp)
{
	uint32_t t = uint32_t(tsp->tv_sec - tz_minuteswest * 60);
	// DOS times count in steps of two seconds. The odd second is returned separately through dhp,
	// as 100 hundredths.
	t &= ~1u;
	if (!lasttime_valid || lasttime != t) {
		lasttime = t;
		lasttime_valid = true;
		// Two-second units take bits 0-4, minutes bits 5-10 and hours bits 11-15. For 13:45:30
		// that is 15 | 45 << 5 | 13 << 11 = 0x6daf.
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
			// Day and month count from 1, and the year is an offset from 1980 in the top seven
			// bits. Day 10957 since 1970 leaves year 2000 and day 0, giving 33 + (20 << 9) =
			// 0x2821. Years before 1980 keep a year field of 0.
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
	// A zero date word is not a valid date, since its month would be 0; it yields time zero
	// whatever dt and dh hold.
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
		// Days from 1 January 1980 to the start of the year. The 1 counts the leap day of 1980
		// itself, and is taken back in a leap year, whose own leap day is already in year / 4. For
		// year 20: 7300 + 5 + 1 - 1 = 7305.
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
		// The constant is 3652 days in seconds, the distance from 1970 to 1980.
		lastseconds = days * 86400 + 315532800;
	}
	tsp->tv_sec = time_t(seconds + lastseconds + uint32_t(tz_minuteswest * 60));
	// dh reaches past one second: 150 adds one second above and leaves 50 here, which is 500 ms.
	tsp->tv_nsec = long(dh % 100) * 10000000;
}

// Returns the length without the closing NUL. Each DOS byte can yield up to two bytes, so un needs
// room for 16 + 1 + 6 + 1 = 24.
int
dos2unixfn(const uint8_t dn[11], uint8_t *un, int lower, msdosfsmount *pmp)
{
	int len = 0;
	uint8_t name[11];
	memcpy(name, dn, sizeof(name));
	// A real first byte of 0xe5 is stored as 0x05, because 0xe5 in that place marks a deleted
	// entry. unix2dosfn does the reverse at its end.
	if (name[0] == SLOT_E5)
		name[0] = SLOT_DELETED;
	lower &= LCASE_BASE | LCASE_EXT;
	auto put = [&](uint16_t c) {
		if (c > 0xff)
			un[len++] = uint8_t(c >> 8);
		un[len++] = uint8_t(c);
	};
	const uint8_t *p = name;
	size_t left = 8;
	while (left > 0 && *p != ' ')
		put(dos2unixchr(&p, &left, lower, pmp));
	if (name[8] != ' ') {
		un[len++] = '.';
		p = name + 8;
		left = 3;
		while (left > 0 && *p != ' ')
			put(dos2unixchr(&p, &left, lower, pmp));
	}
	un[len] = 0;
	return len;
}

// Returns 0 if no name can be made, 1 if it fits unchanged, 2 if only case or character codes
// changed, and 3 if something was lost. Only a result of 3 takes a generation number, so a caller
// can raise gen until a free name turns up or 0 comes back.
int
unix2dosfn(const uint8_t *un, uint8_t dn[12], int unlen, u_int gen, msdosfsmount *pmp)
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
	{
		const uint8_t *p = un;
		size_t left = size_t(unlen);
		while (left > 0)
			if (unix2doschr(&p, &left, pmp) == 0)
				return 0;
	}

	// The extension follows the last dot that some other character
	// follows.
	int ext = -1, pending = -1;
	// Starts at 1 so that a leading dot never begins an extension. In a run of dots pending keeps
	// the first, and dots at the end leave it set, which marks where the extension stops.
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
	// Second bytes of two-byte characters in the base, which a generation
	// number must not split.
	bool second[8] = {};
	// Fills up to room bytes of dn from at and returns how many it used. conv only ever rises, so
	// the extension, stored first, and the base share one verdict.
	auto store = [&](const uint8_t *from, const uint8_t *to, int at, int room) {
		int j = 0;
		const uint8_t *p = from;
		size_t left = size_t(to - from);
		while (left > 0) {
			if (j >= room) {
				conv = 3;	// characters left over
				break;
			}
			uint8_t in = *p;
			uint16_t c = unix2doschr(&p, &left, pmp);
			if (c == 2) {
				conv = 3;
				continue;
			}
			if (c == 1) {
				c = '_';
				conv = 3;
			}
			if (c > 0xff) {
				// A two-byte character must not be cut in half, so the last place stays blank.
				if (j + 2 > room) {
					dn[at + j] = ' ';
					conv = 3;
					break;
				}
				dn[at + j++] = uint8_t(c >> 8);
				// j already points at the second byte here. Only the base, at 0, can receive a
				// generation number, so only it is tracked.
				if (at == 0)
					second[j] = true;
				dn[at + j++] = uint8_t(c);
				if (conv < 2)
					conv = 2;
				continue;
			}
			if (((c & 0x80) || c != in) && conv < 2)
				conv = 2;
			dn[at + j++] = uint8_t(c);
		}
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
		// Without loss there is just one candidate name, so a second generation has nothing new to
		// offer.
		if (gen > 1)
			return 0;
	} else if (gen != 0) {
		char gentext[16];
		int glen = snprintf(gentext, sizeof(gentext), "~%u", gen);
		// Leaves at least one place of the eight for the base; "~999999" is the longest suffix
		// accepted.
		if (glen > 7)
			return 0;
		int at = 8;
		while (at > 0 && dn[at - 1] == ' ')
			at--;
		// A full base gives up its tail: "LONGFILE" with generation 12 has at = 5 and becomes
		// "LONGF~12".
		if (at + glen > 8)
			at = 8 - glen;
		// Backs up over the first half of a split character as well. That leaves a place free at
		// the end, which the loop below blanks.
		if (at > 0 && second[at])
			at--;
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

namespace {

// The 13 character places of a long-name entry, in order.
template <typename W, typename P>
void
win_slots(W *wep, P *slots[WIN_CHARS])
{
	for (int i = 0; i < 5; i++)
		slots[i] = wep->wePart1 + 2 * i;
	for (int i = 0; i < 6; i++)
		slots[5 + i] = wep->wePart2 + 2 * i;
	for (int i = 0; i < 2; i++)
		slots[11 + i] = wep->wePart3 + 2 * i;
}

} // namespace

// Fills entry number cnt, counted from 1, and returns 1 while more entries must follow, 0 for the
// last. A 14-character name gives 1 for cnt 1; entry 2 then holds one character, a zero, and 11
// places of 0xffff.
int
unix2winfn(const uint8_t *un, int unlen, winentry *wep, int cnt, int chksum, msdosfsmount *pmp)
{
	unlen = winLenFixup(un, unlen);
	size_t left = mbsadjpos(&un, size_t(unlen), size_t(cnt - 1) * WIN_CHARS, 2,
	    pmp != nullptr ? int(pmp->pm_flags) : 0, pmp != nullptr ? pmp->pm_u2w : nullptr);
	memset(wep, 0xff, sizeof(*wep));
	wep->weCnt = uint8_t(cnt);
	wep->weAttributes = ATTR_WIN95;
	wep->weReserved1 = 0;
	wep->weChksum = uint8_t(chksum);
	wep->weReserved2[0] = wep->weReserved2[1] = 0;
	uint8_t *slots[WIN_CHARS];
	win_slots(wep, slots);
	bool ended = false;
	for (int i = 0; i < WIN_CHARS; i++) {
		uint16_t code = left > 0 ? unix2winchr(&un, &left, 0, pmp) : 0;
		putushort(slots[i], code);
		if (code == 0) {
			ended = true;
			break;
		}
	}
	// A name that fills its last entry exactly has no terminating zero, so running out of input
	// must also mark the end.
	if (ended || left == 0) {
		wep->weCnt |= WIN_LAST;
		return 0;
	}
	return 1;
}

// Returns the checksum to pass in with the next piece, or -1 if the sequence is broken. Pieces are
// stored under order - 1, so after piece 3 nb_last_id is 2, which is just the order the next one
// must have.
int
win2unixfn(mbnambuf *nbp, const winentry *wep, int chksum, msdosfsmount *pmp)
{
	int order = wep->weCnt & ~WIN_LAST;
	if (order == 0 || order > WIN_MAXSLOTS)
		return -1;
	if (wep->weCnt & WIN_LAST) {
		chksum = wep->weChksum;
	} else if (chksum != wep->weChksum || nbp->nb_last_id != order) {
		// Pieces come last first and must follow one another.
		return -1;
	}
	const uint8_t *slots[WIN_CHARS];
	win_slots(wep, slots);
	char piece[2 * WIN_CHARS];
	int len = 0;
	for (int i = 0; i < WIN_CHARS; i++) {
		uint16_t code = getushort(slots[i]);
		if (code == 0)
			break;
		// A slash would act as a path separator in a Unix name.
		if (code == '/')
			return -1;
		uint16_t c = win2unixchr(code, pmp);
		if (c > 0xff)
			piece[len++] = char(c >> 8);
		piece[len++] = char(c);
	}
	if (wep->weCnt & WIN_LAST)
		mbnambuf_init(nbp);
	mbnambuf_write(nbp, piece, len, order - 1);
	return chksum;
}

// Returns chksum on a match, -2 if the names differ and -1 if no complete long name was gathered.
// The buffer is emptied in every case.
int
winChkName(mbnambuf *nbp, const uint8_t *un, int unlen, int chksum, msdosfsmount *pmp)
{
	dirent d;
	// Must be read before mbnambuf_flush, which resets the piece number.
	bool whole = nbp->nb_last_id == 0;
	if (mbnambuf_flush(nbp, &d) == nullptr || !whole || d.d_namlen == 0)
		return -1;
	unlen = winLenFixup(un, unlen);
	// Under kiconv, names that match after lowering may differ in byte length, so this shortcut
	// holds only for the fixed tables.
	if (!msdosfs_kiconv(pmp) && unlen != d.d_namlen)
		return -2;
	// Both sides lowered, a character at a time.
	const uint8_t *a = un, *b = reinterpret_cast<const uint8_t *>(d.d_name);
	size_t aleft = size_t(unlen), bleft = d.d_namlen;
	while (aleft > 0 && bleft > 0)
		if (unix2winchr(&a, &aleft, 1, pmp) != unix2winchr(&b, &bleft, 1, pmp))
			return -2;
	return aleft == 0 && bleft == 0 ? chksum : -2;
}

uint8_t
winChksum(const uint8_t *name)
{
	uint8_t s = 0;
	// Rotates the 8-bit sum right by one before adding each byte. A name beginning "AB" gives
	// 0x41, then 0xa0 + 0x42 = 0xe2.
	for (int i = 0; i < 11; i++)
		s = uint8_t(((s & 1) << 7 | s >> 1) + name[i]);
	return s;
}

int
winSlotCnt(const uint8_t *un, int unlen, msdosfsmount *pmp)
{
	unlen = winLenFixup(un, unlen);
	if (!msdosfs_kiconv(pmp)) {
		if (unlen > WIN_MAXLEN)
			return 0;
		return (unlen + WIN_CHARS - 1) / WIN_CHARS;
	}
	// Room for exactly 255 two-byte characters. If input is left over, the name is too long or
	// cannot be converted, and the result is 0. The longest name needs (255 + 12) / 13 = 20
	// entries.
	char wide[2 * WIN_MAXLEN];
	const char *in = reinterpret_cast<const char *>(un);
	size_t inleft = size_t(unlen);
	char *o = wide;
	size_t room = sizeof(wide);
	(void)msdosfs_iconv->conv(pmp->pm_u2w, &in, &inleft, &o, &room);
	if (inleft != 0)
		return 0;
	int chars = int((sizeof(wide) - room) / 2);
	return (chars + WIN_CHARS - 1) / WIN_CHARS;
}

void
mbnambuf_init(mbnambuf *nbp)
{
	nbp->nb_len = 0;
	// No piece has this number, so a flush before piece 0 arrives returns null.
	nbp->nb_last_id = -1;
	nbp->nb_buf[WIN_MAXLEN] = 0;
}

void
mbnambuf_write(mbnambuf *nbp, const char *name, int len, int id)
{
	// A piece longer than its 13 places (characters that took two bytes)
	// moves the tail gathered so far up.
	int shift = len > WIN_CHARS && nbp->nb_len > 0 ? len - WIN_CHARS : 0;
	// Piece 19 starts at byte 247 and may hold 8 bytes, which fills the 255 exactly. A refused
	// piece leaves nb_last_id alone, so the next piece or the flush finds the sequence broken and
	// drops the name.
	if (nbp->nb_len + len > WIN_MAXLEN || id * WIN_CHARS + len > WIN_MAXLEN ||
	    (shift > 0 && (id + 1) * WIN_CHARS + nbp->nb_len + shift > WIN_MAXLEN)) {
		printf("msdosfs: file name %ld too long\n", long(nbp->nb_len + len));
		return;
	}
	if (shift > 0)
		memmove(nbp->nb_buf + (id + 1) * WIN_CHARS + shift, nbp->nb_buf + (id + 1) * WIN_CHARS,
		    size_t(nbp->nb_len));
	memcpy(nbp->nb_buf + id * WIN_CHARS, name, size_t(len));
	nbp->nb_len += len;
	nbp->nb_last_id = id;
}

// Succeeds only when piece 0 was the last one written. The returned pointer is into dp, so it
// stays valid after the buffer is reset for the next name.
char *
mbnambuf_flush(mbnambuf *nbp, dirent *dp)
{
	if (nbp->nb_len > WIN_MAXLEN || nbp->nb_last_id != 0) {
		mbnambuf_init(nbp);
		return nullptr;
	}
	memcpy(dp->d_name, nbp->nb_buf, size_t(nbp->nb_len));
	dp->d_name[nbp->nb_len] = 0;
	dp->d_namlen = uint8_t(nbp->nb_len);
	mbnambuf_init(nbp);
	return dp->d_name;
}

} // namespace kernel

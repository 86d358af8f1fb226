// Rock Ridge: the System Use entries of a directory record, walked with a
// table of handlers for a node's attributes, a record's name and a
// symbolic link's target, and the mount-time probe. Volumes are outside
// input: every entry and component is checked against the area that holds
// it, and continuation chains are bounded.

#include "fs/cd9660/iso.h"
#include "sys/buf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// In `fields` a set bit is something a walk still wants; in a handler's return value it is
// something found. The low eight bits line up with the flags byte of an RR entry, which
// cd9660_rrip_idflag relies on.
enum : int {
	ISO_SUSP_ATTR = 0x1, ISO_SUSP_DEVICE = 0x2, ISO_SUSP_SLINK = 0x4, ISO_SUSP_ALTNAME = 0x8,
	ISO_SUSP_CLINK = 0x10, ISO_SUSP_PLINK = 0x20, ISO_SUSP_RELDIR = 0x40,
	ISO_SUSP_TSTAMP = 0x80, ISO_SUSP_IDFLAG = 0x100, ISO_SUSP_EXTREF = 0x200,
	ISO_SUSP_CONT = 0x400, ISO_SUSP_STOP = 0x1000,
};

// Working state of one walk, zeroed by each entry point, which fills in only what its own table's
// handlers use. The buffers belong to the caller.
struct rrip_analyze {
	iso_node *inop;
	// Handlers clear bits here; at zero the walk ends early.
	int fields;
	uint64_t iso_ce_blk;
	uint64_t iso_ce_off;
	// Zero means that no continuation is pending.
	int iso_ce_len;
	iso_mnt *imp;
	iso_ino_t *inump;
	char *outbuf;		// start of the name or link
	u_short *outlen;
	u_short maxlen;
	// Nonzero when the next link component joins the text so far without a slash between them.
	int cont;
	const iso_directory_record *isodir;
};

// Handlers get the entry and its length, already known to lie within its
// area and to be at least 4 bytes long.
using rrip_func = int(const u_char *p, int len, rrip_analyze *ana);
using rrip_deffunc = void(const iso_directory_record *isodir, rrip_analyze *ana);

// A row with a null `func` ends a table. `func2`, if set, supplies the default after the walk when
// none of the bits in `result` were found.
struct rrip_table {
	char type[2];
	rrip_func *func;
	rrip_deffunc *func2;
	int result;
};

bool
append(rrip_analyze *ana, const char *src, int n)
{
	// The sum is made in int, so it cannot wrap at 16 bits. On failure neither the buffer nor the
	// length has changed, and no terminator is ever written.
	if (*ana->outlen + n > ana->maxlen)
		return false;
	memcpy(ana->outbuf + *ana->outlen, src, size_t(n));
	*ana->outlen = u_short(*ana->outlen + n);
	return true;
}

// What flags 2, 4 and 32 of a name or of a link's component stand for: the
// directory itself, its parent and this host. False for other flags.
bool
flag_name(int flags, const char **inbuf, int *wlen)
{
	switch (flags) {
	case 2:
		*inbuf = ".";
		*wlen = 1;
		return true;
	case 4:
		*inbuf = "..";
		*wlen = 2;
		return true;
	case 32:
		*inbuf = hostname;
		*wlen = int(strlen(hostname));
		return true;
	default:
		return false;
	}
}

int
cd9660_rrip_attr(const u_char *p, int len, rrip_analyze *ana)
{
	// Four header bytes and four 8-byte fields make 36. Each field holds its number in both byte
	// orders, hence the steps of 8. Longer entries pass and their extra bytes are ignored.
	if (len < 36)
		return 0;
	iso_node *ip = ana->inop;
	ip->inode_mode = uint16_t(isonum_733(p + 4));
	ip->inode_nlink = uint16_t(isonum_733(p + 12));
	ip->inode_uid = isonum_733(p + 20);
	ip->inode_gid = isonum_733(p + 28);
	ana->fields &= ~ISO_SUSP_ATTR;
	return ISO_SUSP_ATTR;
}

void
cd9660_rrip_defattr(const iso_directory_record *isodir, rrip_analyze *ana)
{
	printf("RRIP without PX field?\n");
	cd9660_defattr(isodir, ana->inop, nullptr, ISO_FTYPE_RRIP);
}

int
cd9660_rrip_tstamp(const u_char *p, int len, rrip_analyze *ana)
{
	iso_node *ip = ana->inop;
	const u_char *end = p + len;
	int flags = p[4];
	const u_char *ptime = p + 5;
	// With flags 0x0e and short stamps, modification is at p + 5, access at p + 12 and change at p
	// + 19, so the entry needs 26 bytes.
	int size = (flags & 0x80) ? 17 : 7;
	auto take = [&](timespec *t) {
		// A stamp that does not fit becomes zero. The difference is signed, so this also holds
		// once skipping the creation time has moved ptime past the end.
		if (end - ptime < size) {
			t->tv_sec = 0;
			t->tv_nsec = 0;
			return;
		}
		if (size == 17)
			(void)cd9660_tstamp_conv17(ptime, t);
		else
			(void)cd9660_tstamp_conv7(ptime, t, ISO_FTYPE_RRIP);
		ptime += size;
	};
	if (flags & 0x1)
		ptime += size;	// creation time
	if (flags & 0x2) {
		take(&ip->inode_mtime);
	} else {
		ip->inode_mtime.tv_sec = 0;
		ip->inode_mtime.tv_nsec = 0;
	}
	// Missing access and change times copy the modification time, which must therefore be settled
	// first.
	if (flags & 0x4)
		take(&ip->inode_atime);
	else
		ip->inode_atime = ip->inode_mtime;
	if (flags & 0x8)
		take(&ip->inode_ctime);
	else
		ip->inode_ctime = ip->inode_mtime;
	ana->fields &= ~ISO_SUSP_TSTAMP;
	return ISO_SUSP_TSTAMP;
}

void
cd9660_rrip_deftstamp(const iso_directory_record *isodir, rrip_analyze *ana)
{
	cd9660_deftstamp(isodir, ana->inop, nullptr, ISO_FTYPE_RRIP);
}

int
cd9660_rrip_device(const u_char *p, int len, rrip_analyze *ana)
{
	if (len < 20)
		return 0;
	uint32_t high = isonum_733(p + 4), low = isonum_733(p + 12);
	// Bits 8 to 15 are the major number when the high word is zero, so they are masked out of the
	// minor. Low 0x0103 with high 0 and low 3 with high 1 both give 259.
	uint32_t minor = low & 0xffff00ffu;
	if (high == 0)
		ana->inop->inode_rdev = ((low >> 8) & 0xff) * 256 + minor;
	else
		ana->inop->inode_rdev = high * 256 + minor;
	ana->fields &= ~ISO_SUSP_DEVICE;
	return ISO_SUSP_DEVICE;
}

int
cd9660_rrip_reldir(const u_char *, int, rrip_analyze *ana)
{
	// Hidden: a relocated directory is reached only through its CL entry.
	*ana->outlen = 0;
	ana->fields = 0;
	// Reporting ALTNAME as found keeps the loop from running cd9660_rrip_defname, which would give
	// the hidden record a name again.
	return ISO_SUSP_RELDIR | ISO_SUSP_ALTNAME | ISO_SUSP_CLINK | ISO_SUSP_PLINK;
}

int
cd9660_rrip_idflag(const u_char *p, int len, rrip_analyze *ana)
{
	if (len < 5)
		return 0;
	// Drops wanted bits the record says it lacks, and keeps those above the low byte. The name
	// walk wants 0x78; a flags byte of 0x09 leaves only 0x08, the alternate name.
	ana->fields &= p[4] | ~0xff;
	// Only the name walk asks for RELDIR, so the attribute walk, whose outlen is null, never takes
	// this branch.
	if (ana->fields & ISO_SUSP_RELDIR)
		return cd9660_rrip_reldir(p, len, ana);
	return ISO_SUSP_IDFLAG;
}

// Turns the block number of a moved directory into an inode number that is a byte offset: block 20
// with 2048-byte blocks becomes 40960. Either link type settles the question, so both bits are
// cleared.
int
cd9660_rrip_pclink(const u_char *p, int len, rrip_analyze *ana)
{
	if (len < 12 || ana->inump == nullptr)
		return 0;
	*ana->inump = iso_ino_t(isonum_733(p + 4)) << ana->imp->im_bshift;
	ana->fields &= ~(ISO_SUSP_CLINK | ISO_SUSP_PLINK);
	return p[0] == 'C' ? ISO_SUSP_CLINK : ISO_SUSP_PLINK;
}

// Appends one piece of the name. "long" with flag 1 and then "name" with flag 0 give "longname".
// If the last piece never comes, ALTNAME is not reported and the default name overwrites what was
// gathered.
int
cd9660_rrip_altname(const u_char *p, int len, rrip_analyze *ana)
{
	const char *inbuf = nullptr;
	int wlen = 0;
	bool ok = len >= 5;
	int flags = ok ? p[4] : 0;
	if (ok) {
		switch (flags) {
		case 0:
		case 1:
			inbuf = reinterpret_cast<const char *>(p + 5);
			wlen = len - 5;
			break;
		default:
			if (!flag_name(flags, &inbuf, &wlen)) {
				printf("RRIP with incorrect NM flags?\n");
				ok = false;
			}
			break;
		}
	}
	if (!ok || !append(ana, inbuf, wlen)) {
		// Dropped: the default name is used.
		*ana->outlen = 0;
		ana->fields &= ~ISO_SUSP_ALTNAME;
		return 0;
	}
	// More pieces follow: ALTNAME stays wanted so the walk goes on to the next NM entry.
	if (flags & 1)
		return 0;
	ana->fields &= ~ISO_SUSP_ALTNAME;
	return ISO_SUSP_ALTNAME;
}

void
cd9660_rrip_defname(const iso_directory_record *isodir, rrip_analyze *ana)
{
	iso_mnt *imp = ana->imp;
	// The argument 1 asks for the name as stored, with its case and version kept.
	isofntrans(isodir->name, isonum_711(&isodir->name_len),
	    reinterpret_cast<u_char *>(ana->outbuf), ana->outlen, 1,
	    isonum_711(&isodir->flags) & ISO_FLAG_ASSOCIATED, imp->joliet_level,
	    imp->im_flags, imp->im_d2l);
	// The stored names of a directory itself and of its parent are the single bytes 0 and 1.
	if (*ana->outlen == 1 && ana->outbuf[0] == 0) {
		ana->outbuf[0] = '.';
	} else if (*ana->outlen == 1 && ana->outbuf[0] == 1) {
		ana->outbuf[0] = '.';
		ana->outbuf[1] = '.';
		*ana->outlen = 2;
	}
}

// Each component is a flags byte, a length byte and text. Plain "usr" and "bin" give "usr/bin"; a
// root component in front gives "/usr/bin". `cont` and the output outlive the call, so a link may
// run over several SL entries.
int
cd9660_rrip_slink(const u_char *p, int len, rrip_analyze *ana)
{
	const u_char *pend = p + len;
	const u_char *pcomp = p + 5;
	// Clearing `fields` ends the walk, and returning 0 makes cd9660_rrip_getsymname report that
	// there is no link.
	auto drop = [&] {
		*ana->outlen = 0;
		ana->fields = 0;
		return 0;
	};
	if (len < 5)
		return drop();
	while (pend - pcomp >= 2) {
		int cflags = pcomp[0], clen = pcomp[1];
		if (pend - pcomp - 2 < clen)
			return drop();
		// With a full buffer the slash is skipped, and the append below then fails for any
		// component that is not empty.
		if (!ana->cont && *ana->outlen < ana->maxlen)
			(void)append(ana, "/", 1);
		ana->cont = 0;
		const char *inbuf;
		int wlen;
		switch (cflags) {
		case 0:
		case 1:
			inbuf = reinterpret_cast<const char *>(pcomp + 2);
			wlen = clen;
			ana->cont = cflags;
			break;
		case 8:
			inbuf = "/";
			wlen = 1;
			// The root is itself a slash, so the next component must not add another.
			ana->cont = 1;
			break;
		// Starts the path over at the mount point, discarding any slash just added. `cont` stays
		// 0, so "a" after a mount on /mnt gives "/mnt/a".
		case 16:
			*ana->outlen = 0;
			inbuf = ana->imp->im_mountp->mnt_stat.f_mntonname;
			wlen = int(strlen(inbuf));
			break;
		default:
			if (!flag_name(cflags, &inbuf, &wlen)) {
				printf("RRIP with incorrect flags?");
				return drop();
			}
			break;
		}
		if (!append(ana, inbuf, wlen))
			return drop();
		// The stored length is stepped over even where the text came from the flags.
		pcomp += 2 + clen;
	}
	// Only an entry without the continue flag completes the link; otherwise SLINK stays wanted.
	if (p[4] == 0) {
		ana->fields &= ~ISO_SUSP_SLINK;
		return ISO_SUSP_SLINK;
	}
	return 0;
}

// Only notes where the continuation lies; the loop reads it after the current area is done. If an
// area has several CE entries, the last one counts.
int
cd9660_rrip_cont(const u_char *p, int len, rrip_analyze *ana)
{
	if (len < 28)
		return 0;
	ana->iso_ce_blk = isonum_733(p + 4);
	ana->iso_ce_off = isonum_733(p + 12);
	// The mask keeps the length from turning negative as an int.
	ana->iso_ce_len = int(isonum_733(p + 20) & 0x7fffffff);
	return ISO_SUSP_CONT;
}

int
cd9660_rrip_stop(const u_char *, int, rrip_analyze *)
{
	return ISO_SUSP_STOP;
}

int
cd9660_rrip_extref(const u_char *p, int len, rrip_analyze *ana)
{
	// Eight fixed bytes and a ten-byte identifier make 18; p[4] is the identifier's length and
	// p[7] the extension version.
	if (len < 18 || p[4] != 10 || p[7] != 1 || memcmp(p + 8, "RRIP_1991A", 10) != 0)
		return 0;
	ana->fields &= ~ISO_SUSP_EXTREF;
	return ISO_SUSP_EXTREF;
}

const rrip_table rrip_table_analyze[] = {
	{{'P', 'X'}, cd9660_rrip_attr, cd9660_rrip_defattr, ISO_SUSP_ATTR},
	{{'T', 'F'}, cd9660_rrip_tstamp, cd9660_rrip_deftstamp, ISO_SUSP_TSTAMP},
	{{'P', 'N'}, cd9660_rrip_device, nullptr, ISO_SUSP_DEVICE},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, ISO_SUSP_IDFLAG},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, ISO_SUSP_CONT},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, ISO_SUSP_STOP},
	{{0, 0}, nullptr, nullptr, 0},
};

// The NM row must stay first: cd9660_rrip_getname steps past it for the "." and ".." records.
const rrip_table rrip_table_getname[] = {
	{{'N', 'M'}, cd9660_rrip_altname, cd9660_rrip_defname, ISO_SUSP_ALTNAME},
	{{'C', 'L'}, cd9660_rrip_pclink, nullptr, ISO_SUSP_CLINK | ISO_SUSP_PLINK},
	{{'P', 'L'}, cd9660_rrip_pclink, nullptr, ISO_SUSP_CLINK | ISO_SUSP_PLINK},
	{{'R', 'E'}, cd9660_rrip_reldir, nullptr, ISO_SUSP_RELDIR},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, ISO_SUSP_IDFLAG},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, ISO_SUSP_CONT},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, ISO_SUSP_STOP},
	{{0, 0}, nullptr, nullptr, 0},
};

const rrip_table rrip_table_getsymname[] = {
	{{'S', 'L'}, cd9660_rrip_slink, nullptr, ISO_SUSP_SLINK},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, ISO_SUSP_IDFLAG},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, ISO_SUSP_CONT},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, ISO_SUSP_STOP},
	{{0, 0}, nullptr, nullptr, 0},
};

const rrip_table rrip_table_extref[] = {
	{{'E', 'R'}, cd9660_rrip_extref, nullptr, ISO_SUSP_EXTREF},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, ISO_SUSP_CONT},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, ISO_SUSP_STOP},
	{{0, 0}, nullptr, nullptr, 0},
};

// Walks one System Use area; false when no wanted field remains.
bool
walk_area(const u_char *phead, const u_char *pend, rrip_analyze *ana,
    const rrip_table *table, int *result)
{
	while (pend - phead >= 4) {
		int len = phead[2];
		// A length of 0 would keep the walk in place for ever, and one past the area would let a
		// handler read beyond it.
		if (len < 4 || len > pend - phead)
			break;
		// Entries of other versions are stepped over.
		if (phead[3] == 1) {
			for (const rrip_table *pt = table; pt->func != nullptr; pt++) {
				if (pt->type[0] == char(phead[0]) && pt->type[1] == char(phead[1])) {
					*result |= pt->func(phead, len, ana);
					if (ana->fields == 0)
						return false;
					break;
				}
			}
		}
		// Ends this area only: the bit is removed and true is returned, so a continuation noted
		// earlier is still followed.
		if (*result & ISO_SUSP_STOP) {
			*result &= ~ISO_SUSP_STOP;
			break;
		}
		phead += len;
	}
	return true;
}

int
cd9660_rrip_loop(const iso_directory_record *isodir, rrip_analyze *ana,
    const rrip_table *table)
{
	iso_mnt *imp = ana->imp;
	const u_char *rec = reinterpret_cast<const u_char *>(isodir);
	int namelen = isonum_711(&isodir->name_len);
	const u_char *pwhead = rec + ISO_DIRECTORY_RECORD_SIZE + namelen;
	// A pad byte follows a name of even length, so that the System Use area starts at an even
	// offset.
	if ((namelen & 1) == 0)
		pwhead++;
	u_short c;
	(void)isochar(isodir->name, pwhead, imp->joliet_level, &c, nullptr, imp->im_flags,
	    imp->im_d2l);
	// The root's own "." record has its own skip, since the SP entry sits in that record and may
	// start later.
	if (c == 0 && isonum_733(isodir->extent) == uint32_t(imp->root_extent))
		pwhead += imp->rr_skip0;
	else
		pwhead += imp->rr_skip;
	const u_char *pend = rec + isonum_711(&isodir->length);

	int result = 0;
	buf *bp = nullptr;
	int conts = 0;
	ana->iso_ce_len = 0;
	// A record with no System Use area stays "wanted" but has no continuation, so it goes straight
	// to the defaults.
	bool wanted = pwhead > pend || walk_area(pwhead, pend, ana, table, &result);
	while (wanted && ana->fields != 0 && ana->iso_ce_len != 0) {
		// Ends a chain that leads back to itself.
		if (++conts > RRIP_MAXCONT)
			break;
		// A continuation must lie in the volume and within one logical block: offset 2000 with
		// length 48 fits a 2048-byte block, length 49 does not. The sum is 64-bit and cannot wrap.
		if (ana->iso_ce_blk >= uint64_t(imp->volume_space_size) ||
		    ana->iso_ce_off + uint64_t(ana->iso_ce_len) >
		    uint64_t(imp->logical_block_size))
			break;
		// The old block goes first, because the chain may name the same block again and a read of
		// a buffer still held here would wait for ever.
		if (bp != nullptr)
			brelse(bp);
		// bread counts 512-byte sectors: with 2048-byte blocks the shift is 2, and block 20 is
		// sector 80.
		if (bread(imp->im_devvp, int64_t(ana->iso_ce_blk) << (imp->im_bshift - 9),
		    imp->logical_block_size, nullptr, &bp) != 0) {
			brelse(bp);
			bp = nullptr;
			break;
		}
		const u_char *area = reinterpret_cast<const u_char *>(bp->b_data) + ana->iso_ce_off;
		const u_char *areaend = area + ana->iso_ce_len;
		// Cleared before the walk, so that only a CE entry in this new area causes another round.
		ana->iso_ce_len = 0;
		wanted = walk_area(area, areaend, ana, table, &result);
	}
	if (bp != nullptr)
		brelse(bp);

	// Defaults run last, once every area has had its chance to supply the field.
	for (const rrip_table *pt = table; pt->func != nullptr; pt++)
		if (pt->func2 != nullptr && (pt->result & result) == 0)
			pt->func2(isodir, ana);
	return result;
}

} // namespace

int
cd9660_rrip_analyze(const iso_directory_record *isodir, iso_node *inop, iso_mnt *imp)
{
	rrip_analyze ana{};
	ana.inop = inop;
	ana.imp = imp;
	ana.isodir = isodir;
	ana.fields = ISO_SUSP_ATTR | ISO_SUSP_TSTAMP | ISO_SUSP_DEVICE;
	return cd9660_rrip_loop(isodir, &ana, rrip_table_analyze);
}

int
cd9660_rrip_getname(const iso_directory_record *isodir, char *outbuf, u_short *outlen,
    iso_ino_t *inump, iso_mnt *imp)
{
	rrip_analyze ana{};
	ana.outbuf = outbuf;
	ana.outlen = outlen;
	ana.maxlen = 255;
	ana.inump = inump;
	ana.imp = imp;
	ana.isodir = isodir;
	ana.fields = ISO_SUSP_ALTNAME | ISO_SUSP_RELDIR | ISO_SUSP_CLINK | ISO_SUSP_PLINK;
	*outlen = 0;
	const rrip_table *tab = rrip_table_getname;
	// "." and ".." take their fixed names at once. The NM row is skipped, but the walk still looks
	// for CL, PL and RE.
	if (isonum_711(&isodir->name_len) >= 1 && isodir->name[0] <= 1 &&
	    isonum_711(&isodir->name_len) == 1) {
		cd9660_rrip_defname(isodir, &ana);
		ana.fields &= ~ISO_SUSP_ALTNAME;
		tab++;
	}
	return cd9660_rrip_loop(isodir, &ana, tab);
}

int
cd9660_rrip_getsymname(const iso_directory_record *isodir, char *outbuf, u_short *outlen,
    iso_mnt *imp)
{
	rrip_analyze ana{};
	ana.outbuf = outbuf;
	ana.outlen = outlen;
	*outlen = 0;
	ana.maxlen = 1024;
	ana.imp = imp;
	ana.isodir = isodir;
	ana.fields = ISO_SUSP_SLINK;
	// Starts as if continuing, so a relative link gets no leading slash.
	ana.cont = 1;
	return cd9660_rrip_loop(isodir, &ana, rrip_table_getsymname) & ISO_SUSP_SLINK;
}

// Returns the number of bytes to skip in each record's System Use area, or -1 without Rock Ridge.
// The record must be the root's ".", whose one-byte name puts the area right after it with no
// padding.
int
cd9660_rrip_offset(const iso_directory_record *isodir, iso_mnt *imp)
{
	static const u_char sp[6] = {'S', 'P', 7, 1, 0xbe, 0xef};
	const u_char *rec = reinterpret_cast<const u_char *>(isodir);
	int reclen = isonum_711(&isodir->length);
	imp->rr_skip0 = 0;
	int at = ISO_DIRECTORY_RECORD_SIZE + 1;
	if (reclen < at + 7 || memcmp(rec + at, sp, 6) != 0) {
		// Second try, 15 bytes further on. rr_skip0 must be set before the loop below runs, as
		// that is where the loop starts in this record.
		imp->rr_skip0 = 15;
		at += 15;
		if (reclen < at + 7 || memcmp(rec + at, sp, 6) != 0)
			return -1;
	}
	rrip_analyze ana{};
	ana.imp = imp;
	ana.isodir = isodir;
	ana.fields = ISO_SUSP_EXTREF;
	if ((cd9660_rrip_loop(isodir, &ana, rrip_table_extref) & ISO_SUSP_EXTREF) == 0)
		return -1;
	return rec[at + 6];
}

} // namespace kernel

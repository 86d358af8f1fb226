// ISO 9660 and Joliet names: stored characters, the names users see, and
// the comparison the directory search uses.

#include "fs/cd9660/iso.h"

namespace kernel {

iso_iconv_ops *cd9660_iconv;

namespace {

// With the mount flag set but no converter present, names take the unconverted path.
bool
converting(int flags)
{
	return (flags & ISOFSMNT_KICONV) != 0 && cd9660_iconv != nullptr;
}

bool is_upper(u_short c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(u_short c) { return c >= 'a' && c <= 'z'; }

} // namespace

// Reads one stored character and returns how many stored bytes it took, while `clen` receives how
// many bytes the result fills. A Joliet character takes two bytes; a lone last byte is read as a
// single one.
int
isochar(const u_char *isofn, const u_char *isoend, int joliet_level, u_short *c, int *clen,
    int flags, void *handle)
{
	*c = isofn[0];
	if (clen != nullptr)
		*clen = 1;
	if (joliet_level == 0 || isofn + 1 >= isoend)
		return 1;
	if (converting(flags)) {
		char out[2] = {0, 0};
		const char *in = reinterpret_cast<const char *>(isofn);
		size_t inleft = 2, outleft = 2;
		char *op = out;
		(void)cd9660_iconv->convchr(handle, &in, &inleft, &op, &outleft);
		int n = int(op - out);
		// A character that cannot be converted shows as "?", yet still takes its two stored bytes,
		// so the caller keeps its place.
		if (n <= 0) {
			*c = '?';
			n = 1;
		} else if (n == 1) {
			*c = u_char(out[0]);
		} else {
			*c = u_short(u_char(out[0]) << 8 | u_char(out[1]));
		}
		if (clen != nullptr)
			*clen = n;
		return 2;
	}
	*c = isofn[0] != 0 ? u_short('?') : isofn[1];
	// Without a converter only the first 256 characters survive: bytes 0x00 0x41 give "A", 0x30
	// 0x42 give "?".
	return 2;
}

// Writes at most infnlen + 1 bytes, the extra one for the "=" of an associated file; the caller
// must provide that room.
void
isofntrans(const u_char *infn, int infnlen, u_char *outfn, u_short *outfnlen, int original,
    int assoc, int joliet_level, int flags, void *handle)
{
	const u_char *infnend = infn + infnlen;
	u_char *out = outfn;
	if (assoc)
		*out++ = '=';
	while (infn < infnend) {
		u_short c;
		int clen;
		infn += isochar(infn, infnend, joliet_level, &c, &clen, flags, handle);
		if (!original && joliet_level == 0 && is_upper(c))
			c = u_short(c + ('a' - 'A'));
		else if (!original && c == ';') {
			// The version goes, and with it a dot that ended the name: "README.;1" becomes
			// "readme".
			if (out > outfn && out[-1] == '.')
				out--;
			break;
		}
		if (clen == 2)
			*out++ = u_char(c >> 8);
		*out++ = u_char(c);
	}
	*outfnlen = u_short(out - outfn);
}

// Takes one character of a local name; `n` must be at least 1. The converter only tells how many
// bytes belong to it.
u_short
sgetrune(const char *string, size_t n, const char **outp, int flags, void *handle)
{
	if (converting(flags)) {
		char out[2] = {0, 0};
		const char *in = string;
		size_t inleft = n < 2 ? n : 2, outleft = 2;
		char *op = out;
		(void)cd9660_iconv->convchr(handle, &in, &inleft, &op, &outleft);
		if (in == string)
			in = string + 1;	// never stall on an unconvertible byte
		if (outp != nullptr)
			*outp = in;
		u_short c = 0;
		// Packs the local bytes themselves, high byte first, which matches the converted local
		// form isochar returns for the stored name.
		for (const char *p = string; p < in; p++)
			c = u_short(c << 8 | u_char(*p));
		return c;
	}
	if (outp != nullptr)
		*outp = string + 1;
	return u_char(string[0]);
}

// Returns 0 for a match. A user name without a version matches any stored version, while a given
// version must be equal.
int
isofncmp(const u_char *fn, int fnlen, const u_char *isofn, int isolen, int joliet_level,
    int flags, void *handle, void *lhandle)
{
	const u_char *isoend = isofn + isolen;
	const char *p = reinterpret_cast<const char *>(fn);
	const char *pend = p + fnlen;
	u_short c;
	while (p < pend) {
		if (isofn >= isoend)
			return u_char(*p);
		isofn += isochar(isofn, isoend, joliet_level, &c, nullptr, flags, handle);
		u_short d = sgetrune(p, size_t(pend - p), &p, flags, lhandle);
		if (c == ';') {
			if (d != ';')
				return d;
			// Versions are 1 to 32767: a user version past 16 bits names
			// no file, and a stored one is held at the edge of that range
			// so that no run of digits overflows into a match.
			constexpr int64_t edge = 0x10000;
			int64_t i = 0;
			while (p < pend) {
				d = sgetrune(p, size_t(pend - p), &p, flags, lhandle);
				if (d < '0' || d > '9')
					return -1;
				i = i * 10 + (d - '0');
				if (i >= edge)
					i = edge;
			}
			if (i >= edge)
				return -1;
			int64_t j = 0;
			while (isofn < isoend) {
				isofn += isochar(isofn, isoend, joliet_level, &c, nullptr, flags,
				    handle);
				// Characters that are not digits are counted too, so the sum can go below zero and
				// is held at both ends.
				j = j * 10 + (int64_t(c) - '0');
				if (j > edge)
					j = edge;
				else if (j < -edge)
					j = -edge;
			}
			return int(i - j);
		}
		if (c != d) {
			// Stored capitals match typed small letters, but not the reverse. Otherwise a typed
			// small letter is folded first: "b" against a stored "A" gives 1.
			if (is_upper(c)) {
				if (d == c + ('a' - 'A'))
					continue;
				if (is_lower(d))
					return d - ('a' - 'A') - c;
				return d - c;
			}
			return d - c;
		}
	}
	// The user's name has ended; what remains may only be a version, with or without a dot before
	// it. "README" matches "README;1" and "README.;1", but not "README.TXT".
	if (isofn < isoend) {
		isofn += isochar(isofn, isoend, joliet_level, &c, nullptr, flags, handle);
		switch (c) {
		case ';':
			return 0;
		case '.':
			if (isofn < isoend) {
				(void)isochar(isofn, isoend, joliet_level, &c, nullptr, flags, handle);
				if (c == ';')
					return 0;
			}
			return -1;
		default:
			return -c;
		}
	}
	return 0;
}

} // namespace kernel

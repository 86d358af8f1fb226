// Byte scans and console line input.

#include "sys/cons.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Two scans walk a byte run and return how many bytes are left from the stopping point, so 0 means
// the end was reached. A third looks for a terminator within a bound, and the last reads an edited
// line from the console.
int
scanc(u_int size, const u_char *cp, const u_char table[], int mask)
{
	const u_char *end = cp + size;
	for (; cp < end; cp++)
		if (table[*cp] & mask)
			break;
	return int(end - cp);
}

int
skpc(int mask, int size, const char *cp)
{
	const char *end = cp + size;
	for (; cp < end; cp++)
		if (*cp != static_cast<char>(mask))
			break;
	return int(end - cp);
}

int
strvalid(const char *buffer, int len)
{
	for (int i = 0; i < len; i++)
		if (buffer[i] == '\0')
			return 1;
	return 0;
}

void
gets(char *buffer, u_int size, int echo)
{
	u_int n = 0;
	for (;;) {
		int c = cngetc() & 0x7F;
		switch (c) {
		case 8:
		case 127:
			if (n > 0) {
				n--;
				if (echo)
					printf("%c \b", c);
			}
			break;
		case '\n':
		case '\r':
			printf("%c", c);
			if (size > 0)
				buffer[n] = '\0';
			return;
		default:
			// One slot stays free for the terminator: with size 8, seven characters are kept and
			// later ones are dropped without echo.
			if (size > 0 && n < size - 1) {
				buffer[n++] = static_cast<char>(c);
				if (echo)
					printf("%c", c);
			}
			break;
		}
	}
}

} // namespace kernel

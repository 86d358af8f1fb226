#include "ufill.h"
#include "ulib.h"

int
ufill_write(const char *path, ufill_pattern pat, int seed, int len, int sync)
{
	static unsigned char buf[4096];
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return 0;
	int ok = 1;
	for (int done = 0; done < len && ok;) {
		int n = len - done < (int)sizeof(buf) ? len - done : (int)sizeof(buf);
		for (int i = 0; i < n; i++)
			buf[i] = pat(seed, done + i);
		ok = write(fd, buf, n) == n;
		done += n;
	}
	if (ok && sync)
		ok = fsync(fd) == 0;
	return close(fd) == 0 && ok;
}

int
ufill_matches(const char *path, ufill_pattern pat, int seed, int len)
{
	static unsigned char buf[4096];
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	int done = 0, n, ok = 1;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		for (int i = 0; i < n; i++)
			ok &= buf[i] == pat(seed, done + i);
		done += n;
	}
	close(fd);
	return ok && n == 0 && done == len;
}

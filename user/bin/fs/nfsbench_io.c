/* The sequential bench modes of the NFS mount programs. */
#include "nfsbench_io.h"

#include "unet.h"
#include "ulib.h"

/* Times a sequential write and then a sequential read of one file under the given directory. The
   write leaves the file for the read, which removes it after a full pass, so the write must run
   first. Both share this buffer and the static path, so calls must not overlap. */
static unsigned char chunk[65536];
static char path[256];

static const char *
big(const char *dir)
{
	size_t dl = strlen(dir);
	/* "/big" takes 5 bytes with its NUL, so a longer dir is cut to 251 bytes and the result just
	   fills path. */
	if (dl + sizeof("/big") > sizeof(path))
		dl = sizeof(path) - sizeof("/big");
	memcpy(path, dir, dl);
	memcpy(path + dl, "/big", sizeof("/big"));
	return path;
}

double
nfsbench_seconds(void)
{
	struct timeval_u tv;
	gettimeofday(&tv, 0);
	return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

unsigned
nfsbench_per_second(double n, double t)
{
	/* Adding 0.5 before the cast rounds to nearest: 5 units in 2 s give 3. */
	return t > 0 ? (unsigned)(n / t + 0.5) : 0;
}

int
nfsbench_failed(const char *prog, const char *step)
{
	printf("%s: bench FAILED %s %d\n", prog, step, errno);
	return -1;
}

int
nfsbench_write(const char *prog, const char *dir, int mb)
{
	for (unsigned i = 0; i < sizeof(chunk); i++)
		chunk[i] = (unsigned char)(i * 7 + 3);
	double t0 = nfsbench_seconds();
	int fd = open(big(dir), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return nfsbench_failed(prog, "open");
	for (int i = 0; i < mb * 16; i++)
		if (write(fd, chunk, sizeof(chunk)) != (long)sizeof(chunk))
			return nfsbench_failed(prog, "write");
	/* Flushed before the clock is read again, so the rate includes the flush. */
	if (fsync(fd) < 0 || close(fd) < 0)
		return nfsbench_failed(prog, "fsync");
	printf("%s: bench seq_write %u KB/s\n", prog,
	    nfsbench_per_second(mb * 1024.0, nfsbench_seconds() - t0));
	return 0;
}

int
nfsbench_read(const char *prog, const char *dir)
{
	double t0 = nfsbench_seconds();
	int fd = open(big(dir), O_RDONLY);
	if (fd < 0)
		return nfsbench_failed(prog, "open");
	double total = 0;
	long n;
	while ((n = read(fd, chunk, sizeof(chunk))) > 0)
		total += (double)n;
	/* n is 0 at end of file, negative on error. */
	if (n < 0 || close(fd) < 0)
		return nfsbench_failed(prog, "read");
	printf("%s: bench seq_read %u KB/s\n", prog,
	    nfsbench_per_second(total / 1024.0, nfsbench_seconds() - t0));
	return unlink(big(dir)) < 0 ? nfsbench_failed(prog, "unlink") : 0;
}

/*
 * The bench modes the NFS mount programs share, timed by the guest's
 * clock; each prints "PROG: bench FIGURE VALUE UNIT", or
 * "PROG: bench FAILED STEP ERRNO" when a step fails (then -1).
 */
#ifndef NFSBENCH_IO_H
#define NFSBENCH_IO_H

/* The guest's clock in seconds. */
double nfsbench_seconds(void);
/* The rate of n units in t seconds, rounded; 0 when no time was seen. */
unsigned nfsbench_per_second(double n, double t);
/* Prints the failure of step with errno; returns -1. */
int nfsbench_failed(const char *prog, const char *step);
/* DIR/big written from the start, mb MiB in 64 KiB writes, then fsync:
 * "seq_write V KB/s". */
int nfsbench_write(const char *prog, const char *dir, int mb);
/* DIR/big read whole, then removed: "seq_read V KB/s". */
int nfsbench_read(const char *prog, const char *dir);

#endif

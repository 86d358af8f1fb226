/*
 * Files of a known byte pattern, for the programs that write a volume and
 * later check what of it survived.
 */
#ifndef UFILL_H
#define UFILL_H

/* The byte at offset off of the file written with seed. */
typedef unsigned char (*ufill_pattern)(int seed, int off);

/* Writes len bytes of pat(seed, ...) to path, created or truncated, then
 * with sync forces them out: whether all of it went and the file closed. */
int ufill_write(const char *path, ufill_pattern pat, int seed, int len, int sync);
/* Whether path holds exactly len bytes of pat(seed, ...). */
int ufill_matches(const char *path, ufill_pattern pat, int seed, int len);

#endif

#pragma once
// The support library's conversions and small helpers.

#include "sys/types.h"

namespace kernel {

int64_t strtoq(const char *nptr, const char **endptr, int base);
uint64_t strtouq(const char *nptr, const char **endptr, int base);
long strtol(const char *nptr, const char **endptr, int base);
unsigned long strtoul(const char *nptr, const char **endptr, int base);

static inline int imax(int a, int b) { return a > b ? a : b; }
static inline int imin(int a, int b) { return a < b ? a : b; }
static inline u_int max(u_int a, u_int b) { return a > b ? a : b; }
static inline u_int min(u_int a, u_int b) { return a < b ? a : b; }

} // namespace kernel

namespace kernel {

struct malloc_type;

// Hash tables of empty list heads.
struct hash_head {
	void *lh_first;
};
hash_head *hashinit(int elements, malloc_type *type, u_long *hashmask);
hash_head *phashinit(int elements, malloc_type *type, u_long *nentries);
void hashdestroy(void *table, malloc_type *type, u_long hashmask);

// RC4 generator, reseeded from the random device.
void arc4_init(void *);
void arc4rand(void *ptr, u_int len, int reseed);
uint32_t arc4random();
// New entropy is in: the next arc4rand stirs first. Safe from interrupt
// handlers (it only sets a flag).
void arc4_entropy_arrived();
// The random device: bytes of entropy stored in buf (0 when it has none
// yet); random_harvest folds a sample in (from interrupt handlers too).
int read_random(void *buf, int count);
void random_harvest(const void *entropy, u_int count, u_int bits, u_int frac, int origin);

// Linear congruential generator.
extern uint32_t randseed;
void srandom(u_long seed);
u_long random();
uint32_t randlog2(int bits);
uint32_t randval(uint32_t n);

// Byte scans.
int scanc(u_int size, const u_char *cp, const u_char table[], int mask);
int skpc(int mask, int size, const char *cp);
int strvalid(const char *buffer, int len);
// The text of an error number ("Unknown error" for one the kernel has not).
const char *strerror(int error);

// Reads a console line into buffer (at most size - 1 characters kept).
void gets(char *buffer, u_int size, int echo);

} // namespace kernel

/*
 * A program that names an interpreter: the kernel loads the interpreter
 * and starts it first, and the interpreter starts us. We print what the
 * auxiliary vector says: the interpreter's base holds its ELF header, the
 * entry is our own start, and the program headers are ours.
 */
#include "ulib.h"

#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_ENTRY 9

/* The linker makes an interpreter header of this section. */
__attribute__((section(".interp"), used)) static const char interp[] = INTERP_PATH;

extern char **environ;
extern void _start(void);

int
main(int argc, char **argv)
{
	char **ep = environ;
	while (*ep != 0)
		ep++;
	unsigned int *aux = (unsigned int *)(ep + 1);
	unsigned int base = 0, entry = 0, phdr = 0, phent = 0, phnum = 0, pagesz = 0;
	for (; aux[0] != 0; aux += 2) {
		switch (aux[0]) {
		case AT_BASE: base = aux[1]; break;
		case AT_ENTRY: entry = aux[1]; break;
		case AT_PHDR: phdr = aux[1]; break;
		case AT_PHENT: phent = aux[1]; break;
		case AT_PHNUM: phnum = aux[1]; break;
		case AT_PAGESZ: pagesz = aux[1]; break;
		}
	}
	const unsigned char *elf = (const unsigned char *)base;
	/* Our own headers: the first is the program-header table itself. */
	const unsigned int *ph = (const unsigned int *)phdr;
	printf("uinterpd: %s argc %d\n", argc > 1 ? argv[1] : "?", argc);
	printf("uinterpd: base is page aligned %s, holds an ELF header %s\n",
	    base != 0 && (base & 0xfff) == 0 ? "yes" : "no",
	    base != 0 && elf[0] == 0x7f && elf[1] == 'E' && elf[2] == 'L' && elf[3] == 'F' ? "yes" : "no");
	printf("uinterpd: entry is ours %s\n", entry == (unsigned int)_start ? "yes" : "no");
	printf("uinterpd: phdr table %s, phent %u, pagesz %u, base above the program %s\n",
	    phdr != 0 && phnum > 0 && ph[0] == 6 ? "yes" : "no", phent, pagesz,
	    base > (unsigned int)main ? "yes" : "no");
	return 0;
}

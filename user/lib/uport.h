/* Port I/O for the programs that hold the I/O ports (opened /dev/io). */
#ifndef UPORT_H
#define UPORT_H

static inline void
outb(unsigned short port, unsigned char v)
{
	__asm__ __volatile__("outb %0, %1" : : "a"(v), "Nd"(port));
}

static inline unsigned char
inb(unsigned short port)
{
	unsigned char v;
	__asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

#endif

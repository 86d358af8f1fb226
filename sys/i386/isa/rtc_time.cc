// Calendar and BCD arithmetic of the RTC and the 8254's busy-wait counts.
// The RTC keeps two-digit years; years divisible by 4 are leap years,
// which holds for every year it can name (1970-2069).

#include "machine/clock.h"

namespace kernel {

namespace {

constexpr int daysinmonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool
leap(int year)
{
	return year % 4 == 0;
}

} // namespace

int
bcd2bin(u_int bcd)
{
	if (bcd > 0x99 || (bcd & 0x0f) > 9)
		return -1;
	return int((bcd >> 4) * 10 + (bcd & 0x0f));
}

u_char
bin2bcd(u_int bin)
{
	bin %= 100;
	return u_char(((bin / 10) << 4) | (bin % 10));
}

int
rtc_full_year(int yy)
{
	int year = yy + 1900;
	if (year < 1970)
		year += 100;
	return year;
}

int64_t
rtc_to_seconds(const rtc_time &t)
{
	if (t.year < 1970 || t.year > 2069 || t.mon < 1 || t.mon > 12 || t.day < 1 ||
	    t.day > daysinmonth[t.mon - 1] + (t.mon == 2 && leap(t.year)) || t.hour < 0 ||
	    t.hour > 23 || t.min < 0 || t.min > 59 || t.sec < 0 || t.sec > 59)
		return -1;
	int64_t days = 0;
	for (int m = 0; m < t.mon - 1; m++)
		days += daysinmonth[m];
	if (t.mon > 2 && leap(t.year))
		days++;
	days += t.day - 1;
	for (int y = 1970; y < t.year; y++)
		days += leap(y) ? 366 : 365;
	return ((days * 24 + t.hour) * 60 + t.min) * 60 + t.sec;
}

void
seconds_to_rtc(int64_t secs, rtc_time *t)
{
	t->sec = int(secs % 60);
	secs /= 60;
	t->min = int(secs % 60);
	secs /= 60;
	t->hour = int(secs % 24);
	int64_t days = secs / 24;
	t->wday = int((days + 4) % 7) + 1;	// 1970-01-01 was a Thursday
	int year = 1970;
	while (days >= (leap(year) ? 366 : 365)) {
		days -= leap(year) ? 366 : 365;
		year++;
	}
	t->year = year;
	int m = 0;
	for (;;) {
		int len = daysinmonth[m] + (m == 1 && leap(year));
		if (days < len)
			break;
		days -= len;
		m++;
	}
	t->mon = m + 1;
	t->day = int(days) + 1;
}

int
delay_counts(int usec, u_int freq)
{
	if (usec <= 0)
		return 0;
	// 39099 = 1193182 * 2^15 / 10^6 rounded up: the short path assumes
	// the 8254's default frequency.
	if (usec < 256)
		return (usec * 39099 + 32767) >> 15;
	return int((uint64_t(usec) * freq + 999999) / 1000000);
}

} // namespace kernel

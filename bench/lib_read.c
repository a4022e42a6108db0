/*
 * A program's read of every field of a unit through libzel_eep, for the
 * benchmark: LOOPS times open the configured EEPROM, read its snapshot, get
 * every field's text by name and close, then print the number of reads and
 * text bytes, and, with -t, the mean wall time of one read in microseconds
 * on standard error.
 *
 *   lib_read [-t] CONF LOOPS
 *
 * Build: gcc -O2 -I<repo>/lib/include lib_read.c -L<build> -lzel_eep
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zel_eep.h>

/* One read of every field; returns the bytes of text, or -1. */
static long read_unit(const char * conf)
{
   struct zel_eep * e = NULL;
   char text[128];
   const char * field;
   long bytes = 0;
   size_t i;
   int rc = zel_eep_open(&e, conf);
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_read(e);
   for (i = 0; rc >= 0 && (field = zel_eep_field_name(i)) != NULL; i++)
   {
      rc = zel_eep_get(e, field, text, sizeof text);
      bytes += rc;
   }
   if (rc < 0)
      fprintf(stderr, "lib_read: %s\n", e ? zel_eep_message(e) : zel_eep_strerror(rc));
   zel_eep_close(e);
   return rc < 0 ? -1 : bytes;
}

int main(int argc, char ** argv)
{
   int timed = argc > 1 && strcmp(argv[1], "-t") == 0;
   struct timespec start, end;
   long loops, n, bytes = 0;

   if (argc != 3 + timed)
   {
      fprintf(stderr, "usage: lib_read [-t] CONF LOOPS\n");
      return 2;
   }
   loops = strtol(argv[2 + timed], NULL, 10);
   clock_gettime(CLOCK_MONOTONIC, &start);
   for (n = 0; n < loops; n++)
   {
      long got = read_unit(argv[1 + timed]);
      if (got < 0)
         return 1;
      bytes += got;
   }
   clock_gettime(CLOCK_MONOTONIC, &end);
   printf("%ld reads, %ld bytes of text\n", loops, bytes);
   if (timed && loops > 0)
      fprintf(stderr, "%.1f\n",
              ((double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3) /
                 (double)loops);
   return 0;
}

/*
 * A program's reads of every field of a unit through libzel_eep, for the
 * benchmark: each of THREADS threads opens a handle of its own on the
 * configured EEPROM (or, with -i, on an image file), then LOOPS times reads
 * its snapshot and gets every field's text by name, and closes it. Prints
 * the number of reads and text bytes, and, with -t, on standard error the
 * mean wall time of one read in one thread in microseconds and the reads
 * per second of all threads together.
 *
 *   lib_read [-t] [-i] [-j THREADS] CONF|IMAGE LOOPS
 *
 * Build: gcc -O2 -pthread -I<repo>/lib/include lib_read.c -L<build> -lzel_eep
 */
#define _POSIX_C_SOURCE 199309L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zel_eep.h>

struct job
{
   const char * path;
   int image;
   long loops;
   long bytes; /* of text, -1 after a failure */
};

/* One read of every field on an open handle; the bytes of text, or -1. */
static long read_unit(struct zel_eep * e)
{
   char text[128];
   const char * field;
   long bytes = 0;
   size_t i;
   int rc = zel_eep_read(e);
   for (i = 0; rc >= 0 && (field = zel_eep_field_name(i)) != NULL; i++)
   {
      rc = zel_eep_get(e, field, text, sizeof text);
      bytes += rc;
   }
   if (rc < 0)
   {
      fprintf(stderr, "lib_read: %s\n", zel_eep_message(e));
      return -1;
   }
   return bytes;
}

static void * run_job(void * arg)
{
   struct job * job = arg;
   struct zel_eep * e = NULL;
   long n;
   int rc = job->image ? zel_eep_open_image(&e, job->path) : zel_eep_open(&e, job->path);
   job->bytes = 0;
   if (rc != ZEL_EEP_OK)
   {
      fprintf(stderr, "lib_read: %s\n", e ? zel_eep_message(e) : zel_eep_strerror(rc));
      job->bytes = -1;
   }
   for (n = 0; n < job->loops && job->bytes >= 0; n++)
   {
      long got = read_unit(e);
      job->bytes = got < 0 ? -1 : job->bytes + got;
   }
   zel_eep_close(e);
   return NULL;
}

int main(int argc, char ** argv)
{
   int timed = 0, image = 0, i;
   long threads = 1, loops, bytes = 0;
   struct timespec start, end;
   struct job jobs[16];
   pthread_t ids[16];
   double seconds;

   for (i = 1; i < argc && argv[i][0] == '-'; i++)
   {
      if (strcmp(argv[i], "-t") == 0)
         timed = 1;
      else if (strcmp(argv[i], "-i") == 0)
         image = 1;
      else if (strcmp(argv[i], "-j") == 0 && i + 1 < argc)
         threads = strtol(argv[++i], NULL, 10);
      else
         break;
   }
   if (argc - i != 2 || threads < 1 || threads > 16)
   {
      fprintf(stderr, "usage: lib_read [-t] [-i] [-j THREADS] CONF|IMAGE LOOPS\n");
      return 2;
   }
   loops = strtol(argv[i + 1], NULL, 10);
   clock_gettime(CLOCK_MONOTONIC, &start);
   for (i = 0; i < threads; i++)
   {
      jobs[i] = (struct job){argv[argc - 2], image, loops, 0};
      if (pthread_create(&ids[i], NULL, run_job, &jobs[i]) != 0)
         return 1;
   }
   for (i = 0; i < threads; i++)
   {
      pthread_join(ids[i], NULL);
      if (jobs[i].bytes < 0)
         return 1;
      bytes += jobs[i].bytes;
   }
   clock_gettime(CLOCK_MONOTONIC, &end);
   printf("%ld reads, %ld bytes of text\n", threads * loops, bytes);
   seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
   if (timed && loops > 0 && seconds > 0.0)
      fprintf(stderr, "%.1f %.0f\n", seconds * 1e6 / (double)loops, (double)(threads * loops) / seconds);
   return 0;
}

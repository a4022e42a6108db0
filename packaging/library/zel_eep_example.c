/* zel_eep_example: a production station's and an updater's work on a
 * controller's EEPROM through libzel_eep.
 *
 *   zel_eep_example [-c CONF] [EXTSRN [VARIANT]]
 *
 * 1. Programs the unit afresh, whatever it holds (an erased one too): every
 *    list from the documented defaults, the serial and article numbers from
 *    the command line (000000000001 and 1234567 without them). A change of
 *    the identity needs ZEL_EEP_IDENTITY.
 * 2. Reads it back and prints every field.
 * 3. Records an update's status, as an updater does after flashing, under
 *    the library's exclusive lock (a read-modify-write across calls).
 * 4. Dry run: finds what counting one more ECU update would change, prints
 *    it, and writes nothing.
 *
 * CONF is the configuration file naming the EEPROM and its lock file (the
 * zel_eep tool's; without -c, $ZEL_EEP_CONF or the built-in one).
 *
 * Build: cc -std=c99 -Wall -Wextra zel_eep_example.c $(pkg-config --cflags --libs zel-eep)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zel_eep.h>

/* Says what failed, in the library's words, on standard error. */
static int fail(const struct zel_eep * e, const char * what, int err)
{
   const char * message = e ? zel_eep_message(e) : "";
   fprintf(stderr, "zel_eep_example: %s: %s\n", what, message[0] ? message : zel_eep_strerror(err));
   return 1;
}

/* Prints the last commit's changes, one line each. */
static void print_changes(const struct zel_eep * e, const char * prefix)
{
   int count = zel_eep_change_count(e);
   int i;
   for (i = 0; i < count; i++)
   {
      const char *field, *old_text, *new_text;
      if (zel_eep_change(e, (size_t)i, &field, &old_text, &new_text) == ZEL_EEP_OK)
         printf("%s%s: %s -> %s\n", prefix, field, old_text, new_text);
   }
}

/* Stages the field/value pairs of a NULL-terminated list. */
static int set_all(struct zel_eep * e, const char * const * pairs)
{
   int rc = ZEL_EEP_OK;
   for (; rc == ZEL_EEP_OK && pairs[0]; pairs += 2)
      rc = zel_eep_set(e, pairs[0], pairs[1]);
   return rc;
}

/* 1. Every list written from the defaults and the identity given. */
static int program_unit(struct zel_eep * e, const char * extsrn, const char * variant)
{
   const char * const identity[] = {"system.extsrn", extsrn, "system.variant", variant, NULL};
   int rc = zel_eep_read(e);
   if (rc == ZEL_EEP_OK)
      rc = set_all(e, identity);
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_commit(e, ZEL_EEP_FRESH | ZEL_EEP_IDENTITY);
   if (rc < 0)
      return fail(e, "programming the unit", rc);
   printf("programmed (lists written: %d)\n", rc);
   return 0;
}

/* 2. Every field as zel_eep_image show prints it. */
static int print_unit(struct zel_eep * e)
{
   char value[128];
   const char * field;
   size_t i;
   int rc = zel_eep_read(e);
   if (rc < 0)
      return fail(e, "reading the unit", rc);
   for (i = 0; (field = zel_eep_field_name(i)) != NULL; i++)
   {
      rc = zel_eep_get(e, field, value, sizeof value);
      if (rc < 0)
         return fail(e, field, rc);
      printf("%s = %s\n", field, value);
   }
   return 0;
}

/* 3. The status of an update that flashed a kernel and a root file system. */
static int record_update(struct zel_eep * e)
{
   const char * const status[] = {"updatestatus.method",
                                  "DF",
                                  "updatestatus.numimages",
                                  "2",
                                  "updatestatus.globalstatus",
                                  "FLASHED",
                                  "updatestatus.image1name",
                                  "kernel",
                                  "updatestatus.image1status",
                                  "FLASHED",
                                  "updatestatus.image2name",
                                  "rootfs",
                                  "updatestatus.image2status",
                                  "UPTODATE",
                                  NULL};
   int rc = zel_eep_lock(e);
   if (rc < 0)
      return fail(e, "locking the unit", rc);
   rc = zel_eep_read(e);
   if (rc == ZEL_EEP_OK)
      rc = set_all(e, status);
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_commit(e, 0);
   if (rc < 0)
   {
      fail(e, "recording the update", rc);
      zel_eep_unlock(e);
      return 1;
   }
   printf("update recorded (lists written: %d)\n", rc);
   print_changes(e, "  ");
   rc = zel_eep_unlock(e);
   return rc < 0 ? fail(e, "unlocking the unit", rc) : 0;
}

/* 4. One more ECU update counted, as a dry run. */
static int dry_run(struct zel_eep * e)
{
   char counter[16];
   int rc = zel_eep_read(e);
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_get(e, "ecuupdate.ecuudcounter", counter, sizeof counter);
   if (rc >= 0)
   {
      snprintf(counter, sizeof counter, "%lu", strtoul(counter, NULL, 10) + 1UL);
      rc = zel_eep_set(e, "ecuupdate.ecuudcounter", counter);
   }
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_commit(e, ZEL_EEP_DRY_RUN);
   if (rc < 0)
      return fail(e, "the dry run", rc);
   printf("dry run (lists that would be written: %d)\n", rc);
   print_changes(e, "  ");
   return 0;
}

int main(int argc, char ** argv)
{
   const char * conf = NULL;
   const char * extsrn = "000000000001";
   const char * variant = "1234567";
   struct zel_eep * e = NULL;
   int arg = 1, rc;

   if (argc > 2 && strcmp(argv[1], "-c") == 0)
   {
      conf = argv[2];
      arg = 3;
   }
   if (argc - arg > 2 || (argc > arg && argv[arg][0] == '-'))
   {
      fprintf(stderr, "usage: zel_eep_example [-c CONF] [EXTSRN [VARIANT]]\n");
      return 2;
   }
   if (argc > arg)
      extsrn = argv[arg];
   if (argc > arg + 1)
      variant = argv[arg + 1];

   rc = zel_eep_open(&e, conf);
   if (rc < 0)
   {
      fail(e, "opening the EEPROM", rc);
      zel_eep_close(e);
      return 1;
   }
   printf("EEPROM %s, lock file %s\n", zel_eep_path(e, ZEL_EEP_PATH_EEPROM), zel_eep_path(e, ZEL_EEP_PATH_LOCK));
   rc = program_unit(e, extsrn, variant) || print_unit(e) || record_update(e) || dry_run(e);
   zel_eep_close(e);
   return rc;
}

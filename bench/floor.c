/*
 * Cost floor for zel_eep: a minimal C program that makes the same file
 * traffic as the tool for the benchmarked commands and prints the same text
 * for an intact EEPROM image, with nothing else: no descriptor tables, no
 * byte-order converter, no CRC checks, no error texts beyond a bare failure.
 *
 *   floor -v | -r variant | -r system | -r udstat | -w udreqdf VALUE | -f all
 *
 * File traffic per command (the tool's, step by step):
 *   - configuration file opened twice, read line by line up to the key:
 *     "eeprom_file", then "lock_file";
 *   - stat of the EEPROM file;
 *   - every variable of a list moved in chunks of at most 32 bytes, each
 *     chunk: fopen(path, "r+"), unbuffered, fseek, one fread/fwrite, fclose
 *     (so the device sees one seek and one transfer of the chunk's bytes);
 *   - a flock on the EEPROM file through a descriptor of its own (opened
 *     for writing by -w and -f), taken before the first list access (shared
 *     for -r, exclusive for -w and -f) after passing the writers' gate, a
 *     one-byte open-file-description lock taken and dropped around it; the
 *     wait under a 5-second alarm only when either is not free at once;
 *   - writes: stat of the EEPROM file (it must hold the list), lock file
 *     read, "vmkd" before and "lock" after the list write when it reads
 *     "locked", with the ending signals blocked in between and a marker
 *     file created in the run-time directory before "vmkd" and removed
 *     after "lock", then the list read back and compared;
 *   - standard output flushed and checked before the exit.
 *
 * Build: gcc -O2 -DZEL_CONF_PATH='"/abs/path/zel_eep.conf"' -DZEL_RUN_DIR='"/run"' floor.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZEL_CONF_PATH
#error "ZEL_CONF_PATH must name the configuration file"
#endif
#ifndef ZEL_RUN_DIR
#error "ZEL_RUN_DIR must name the run-time directory"
#endif

#define CHUNK 32U

static unsigned char eep[512]; /* mirror of the EEPROM, indexed by address */
static char eep_path[256];
static char lock_path[256];

/* Lists as the EEPROM holds them: start address, then the size of every
 * variable in order, the CRC word first. */
static const unsigned char table_ident[] = {2, 2, 2, 2};
static const unsigned char system_list[] = {2, 1, 3, 2, 4, 16, 3, 3, 2, 2, 5, 16, 10, 91};
static const unsigned char udreq_df[] = {2, 1};
static const unsigned char update_status[] = {2, 1, 1, 2, 16, 2, 16, 2, 16, 2, 16, 2, 16, 2};

static const char *const method_text[4] = {"no update", "update via USB", "upate via dataflash",
                                           "update via TFTP download"};

static const struct
{
   int code;
   const char *name;
   const char *text;
} status_codes[] = {
   {0, "UNKNOWN", "unknown error status"},
   {1, "SUCCESS", "updated finished successfully"},
   {3, "MOUNT_ERR", "could not mount storage device"},
   {4, "NOFILE_ERR", "update file not found or no filename defined"},
   {5, "RDFILE_ERR", "could not load file to RAM"},
   {6, "FORMAT_ERR", "update file format error"},
   {7, "PSWDNODE_ERR", "password node not found in image or CRC error"},
   {8, "PSWDUNDEF_ERR", "password not defined in environment"},
   {9, "PSWDMATCH_ERR", "password does not match"},
   {10, "IMAGE_ERR", "error while processing a image"},
   {100, "FLASHED", "image flashed successfully"},
   {101, "UPTODATE", "flash data already up to date"},
   {102, "IMG_CRC_ERR", "CRC error in image"},
   {103, "PARAM_ERR", "image parameter invalid"},
   {104, "FLASH_ERR", "error during flashing the image"},
   {110, "SCRIPT_NOERR", "uboot script executed without error"},
   {111, "SCRIPT_ERR", "uboot script execution failed"},
};

static int status_index(const int code)
{
   for (unsigned i = 0; i < sizeof(status_codes) / sizeof(status_codes[0]); ++i)
   {
      if (status_codes[i].code == code)
      {
         return (int)i;
      }
   }
   return -1;
}

static const char *status_name(const int code)
{
   const int i = status_index(code);
   return (i < 0) ? "UNDEFINED" : status_codes[i].name;
}

static const char *status_text(const int code)
{
   const int i = status_index(code);
   return (i < 0) ? "undefined error code" : status_codes[i].text;
}

static unsigned bcd(const unsigned char b)
{
   return ((unsigned)(b >> 4) * 10U) + (b & 0x0FU);
}

static unsigned le16(const unsigned a)
{
   return (unsigned)eep[a] | ((unsigned)eep[a + 1U] << 8);
}

static unsigned le32(const unsigned a)
{
   return le16(a) | (le16(a + 2U) << 16);
}

/* Copies the value of the first line that begins with the key. */
static int config(const char *const key, char *const dest)
{
   FILE *const f = fopen(ZEL_CONF_PATH, "r");
   if (f == NULL)
   {
      return -1;
   }
   const size_t key_len = strlen(key);
   char line[512];
   int result = -1;
   while (fgets(line, (int)sizeof(line), f) != NULL)
   {
      char *p = line + strspn(line, " \t");
      if (strncmp(p, key, key_len) != 0)
      {
         continue;
      }
      p += key_len;
      p += strspn(p, " \t");
      if (*p == '=')
      {
         ++p;
         p += strspn(p, " \t");
         size_t n = strcspn(p, "\r\n");
         while ((n > 0U) && ((p[n - 1U] == ' ') || (p[n - 1U] == '\t')))
         {
            --n;
         }
         if (n > 255U)
         {
            n = 255U;
         }
         memcpy(dest, p, n);
         dest[n] = '\0';
         result = 0;
      }
      break;
   }
   fclose(f);
   return result;
}

/* One variable, chunk by chunk, into the mirror. */
static int read_var(const unsigned addr, const unsigned size)
{
   for (unsigned off = 0U; off < size; off += CHUNK)
   {
      const unsigned n = ((size - off) < CHUNK) ? (size - off) : CHUNK;
      FILE *const f = fopen(eep_path, "r+");
      if (f == NULL)
      {
         return -1;
      }
      if ((setvbuf(f, NULL, _IONBF, 0U) != 0) || (fseek(f, (long)(addr + off), SEEK_SET) != 0))
      {
         fclose(f);
         return -1;
      }
      const size_t got = fread(eep + addr + off, 1U, n, f);
      fclose(f);
      if (got != n)
      {
         return -1;
      }
   }
   return 0;
}

/* One variable of at most one chunk, from the buffer. */
static int write_var(const unsigned addr, const unsigned size, const unsigned char *const data)
{
   FILE *const f = fopen(eep_path, "r+");
   if (f == NULL)
   {
      return -1;
   }
   if ((setvbuf(f, NULL, _IONBF, 0U) != 0) || (fseek(f, (long)addr, SEEK_SET) != 0))
   {
      fclose(f);
      return -1;
   }
   const size_t put = fwrite(data, 1U, size, f);
   const int closed = fclose(f);
   return ((put == size) && (closed == 0)) ? 0 : -1;
}

static int read_list(unsigned addr, const unsigned char *const sizes, const unsigned count)
{
   for (unsigned i = 0U; i < count; ++i)
   {
      if (read_var(addr, sizes[i]) != 0)
      {
         return -1;
      }
      addr += sizes[i];
   }
   return 0;
}

#define READ_LIST(addr, sizes) read_list((addr), (sizes), (unsigned)sizeof(sizes))

static void on_alarm(int sig)
{
   (void)sig;
}

static int gate(const int fd, const short type)
{
   struct flock g;
   memset(&g, 0, sizeof(g));
   g.l_type = type;
   g.l_whence = SEEK_SET;
   g.l_len = 1;
   return fcntl(fd, F_OFD_SETLK, &g);
}

/* The lock that keeps instances apart, held until the exit. */
static int take_lock(const int exclusive)
{
   const int fd = open(eep_path, (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
   if (fd < 0)
   {
      return 0;
   }
   if ((gate(fd, exclusive ? F_WRLCK : F_RDLCK) == 0) && (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0))
   {
      return gate(fd, F_UNLCK);
   }
   struct sigaction act;
   struct sigaction old;
   memset(&act, 0, sizeof(act));
   act.sa_handler = on_alarm;
   sigemptyset(&act.sa_mask);
   sigaction(SIGALRM, &act, &old);
   alarm(5U);
   const int result = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
   alarm(0U);
   sigaction(SIGALRM, &old, NULL);
   return result;
}

/* The lifted-protection marker: named by the FNV-1a hash of the lock path. */
static void marker_path(char *const path, const size_t size)
{
   unsigned hash = 2166136261U;
   for (const char *c = lock_path; *c != '\0'; ++c)
   {
      hash = (hash ^ (unsigned char)*c) * 16777619U;
   }
   snprintf(path, size, "%s/zel_eep.%08x.lifted", ZEL_RUN_DIR, hash);
}

static void set_marker(const char *const path)
{
   const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd >= 0)
   {
      char content[300];
      const int n = snprintf(content, sizeof(content), "%s\n", lock_path);
      (void)!write(fd, content, (size_t)((n > 0) ? n : 0));
      close(fd);
   }
}

static int write_lock_word(const char *const word)
{
   FILE *const f = fopen(lock_path, "r+");
   if (f == NULL)
   {
      return -1;
   }
   const size_t n = strlen(word);
   const size_t put = fwrite(word, 1U, n, f);
   return ((fclose(f) == 0) && (put == n)) ? 0 : -1;
}

/* 1: "locked", 0: "unlocked", -1: anything else. */
static int lock_state(void)
{
   FILE *const f = fopen(lock_path, "r");
   if (f == NULL)
   {
      return -1;
   }
   char word[16] = {0};
   (void)fread(word, 1U, sizeof(word) - 1U, f);
   fclose(f);
   word[strcspn(word, " \t\r\n")] = '\0';
   if (strcmp(word, "locked") == 0)
   {
      return 1;
   }
   return (strcmp(word, "unlocked") == 0) ? 0 : -1;
}

static int print_system(void)
{
   printf("List 'System':\n"
          "  Year:             %02u\n"
          "  Order No:         %02u%02u%02u\n"
          "  Serial No         %02u%02u\n"
          "  Article No:       %u\n"
          "  Device Type:      %.16s\n"
          "  Production Date:  %02u.%02u.20%02u\n"
          "  Burnin Date:      %02u.%02u.20%02u\n"
          "  Test State:       %u\n"
          "  Test Counter:     %u\n"
          "  Company Id:       %.5s\n"
          "  Article Version:  %.16s\n"
          "  Int. Serial No:   %.10s\n"
          "\n",
          bcd(eep[62]), bcd(eep[63]), bcd(eep[64]), bcd(eep[65]), bcd(eep[66]), bcd(eep[67]), le32(68),
          (const char *)eep + 72, bcd(eep[88]), bcd(eep[89]), bcd(eep[90]), bcd(eep[91]), bcd(eep[92]),
          bcd(eep[93]), le16(94), le16(96), (const char *)eep + 98, (const char *)eep + 103,
          (const char *)eep + 119);
   return 0;
}

static int print_udstat(void)
{
   const unsigned method = eep[322];
   const unsigned images = eep[323];
   const int global = (short)le16(324);
   printf("List 'UpdateStatus':\n"
          "  Method:           %s\n"
          "  Number of Images: %u\n"
          "  Global Status:    %s: %s\n",
          (method < 4U) ? method_text[method] : "undefined update method", images, status_name(global),
          status_text(global));
   for (unsigned i = 0U; (i < images) && (i < 5U); ++i)
   {
      const unsigned rec = 326U + (i * 18U);
      const int status = (short)le16(rec + 16U);
      printf("  Image%u:\n"
             "    Name:           %.16s\n"
             "    Status:         %s: %s\n",
             i + 1U, (const char *)eep + rec, status_name(status), status_text(status));
   }
   putchar('\n');
   return 0;
}

static int write_udreq_df(const char *const text)
{
   char *end = NULL;
   const long value = strtol(text, &end, 0);
   if ((*end != '\0') || (value < 0) || (value > 255))
   {
      return 1;
   }
   take_lock(1);
   if (READ_LIST(256U, udreq_df) != 0)
   {
      return 1;
   }
   struct stat st;
   if ((stat(eep_path, &st) != 0) || (st.st_size < 259))
   {
      return 1;
   }
   const int locked = lock_state();
   if (locked < 0)
   {
      return 1;
   }
   sigset_t held;
   sigset_t previous;
   sigemptyset(&held);
   sigaddset(&held, SIGINT);
   sigaddset(&held, SIGTERM);
   sigaddset(&held, SIGHUP);
   sigaddset(&held, SIGQUIT);
   sigprocmask(SIG_BLOCK, &held, &previous);
   char marker[512];
   marker_path(marker, sizeof(marker));
   if (locked == 1)
   {
      set_marker(marker);
   }
   if ((locked == 1) && (write_lock_word("vmkd") != 0))
   {
      return 1;
   }
   /* The list's only byte is the flag; the CRC of one byte b from a zero
    * register is b itself. */
   const unsigned char flag = (unsigned char)value;
   const unsigned char crc[2] = {flag, 0U};
   int result = write_var(258U, 1U, &flag);
   if (result == 0)
   {
      result = write_var(256U, 2U, crc);
   }
   if ((locked == 1) && (write_lock_word("lock") != 0))
   {
      result = -1;
   }
   else if (locked == 1)
   {
      unlink(marker);
   }
   sigprocmask(SIG_SETMASK, &previous, NULL);
   if ((result == 0) && ((READ_LIST(256U, udreq_df) != 0) || (memcmp(eep + 256U, crc, 2U) != 0) ||
                         (eep[258] != flag)))
   {
      result = -1;
   }
   return (result == 0) ? 0 : 1;
}

static int run(int argc, char **argv)
{
   if ((argc >= 2) && (strcmp(argv[1], "-v") == 0))
   {
      fputs("Program version: V1.04r0\nData version:    V1.02r0\n", stdout);
      return 0;
   }
   if (argc < 3)
   {
      return 2;
   }
   if ((config("eeprom_file", eep_path) != 0) || (config("lock_file", lock_path) != 0))
   {
      return 1;
   }
   struct stat st;
   if (stat(eep_path, &st) != 0)
   {
      return 1;
   }
   const char *const opt = argv[1];
   const char *const entry = argv[2];

   if (strcmp(opt, "-r") == 0)
   {
      take_lock(0);
      if (strcmp(entry, "udstat") == 0)
      {
         return (READ_LIST(320U, update_status) == 0) ? print_udstat() : 1;
      }
      if (READ_LIST(60U, system_list) != 0)
      {
         return 1;
      }
      if (strcmp(entry, "variant") == 0)
      {
         printf("%u\n", le32(68));
         return 0;
      }
      if (strcmp(entry, "system") == 0)
      {
         return print_system();
      }
      return 2;
   }
   if ((strcmp(opt, "-w") == 0) && (strcmp(entry, "udreqdf") == 0) && (argc >= 4))
   {
      return write_udreq_df(argv[3]);
   }
   if ((strcmp(opt, "-f") == 0) && (strcmp(entry, "all") == 0))
   {
      fputs("List \"TABLE_IDENT\" ", stdout);
      take_lock(1);
      if (READ_LIST(52U, table_ident) != 0)
      {
         return 1;
      }
      fputs("read without errors\n", stdout);
      fputs("List \"SYSTEM\" ", stdout);
      if (READ_LIST(60U, system_list) != 0)
      {
         return 1;
      }
      fputs("read without errors\n", stdout);
      return 0;
   }
   return 2;
}

int main(int argc, char **argv)
{
   const int status = run(argc, argv);
   return ((fflush(stdout) != 0) || (ferror(stdout) != 0)) ? 1 : status;
}

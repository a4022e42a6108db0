/*
 * Cost floor for zel_eep: a minimal C program that makes the same file
 * traffic as the tool for the benchmarked commands and prints the same text
 * for an intact EEPROM image, with nothing else: no descriptor tables, no
 * byte-order converter, no CRC checks, no error texts beyond a bare failure.
 *
 *   floor -v | -r variant | -r system | -r udstat | -w udreqdf VALUE | -f all
 *
 * File traffic per command (the tool's, step by step). Every file is opened
 * close-on-exec, never blocking in the open (O_NONBLOCK: a FIFO at the path)
 * and never becoming the controlling terminal (O_NOCTTY):
 *   - configuration file opened twice, its kind and size checked (a regular
 *     file of at most 1 MiB), read in 4 KiB blocks up to the key's line:
 *     "eeprom_file", then "lock_file";
 *   - the EEPROM file opened for reading and its kind checked (a regular
 *     file or a character device), before the command is known;
 *   - every variable of a list moved in chunks of at most 32 bytes, all
 *     through the descriptor the lock is held on: one pread/pwrite at the
 *     chunk's address (so the device sees one transfer of the chunk's
 *     bytes), and after a write a copy of the descriptor closed (where a
 *     device may refuse the write);
 *   - a flock on the EEPROM file through a descriptor of its own (opened
 *     for writing by -w and -f), taken before the first list access (shared
 *     for -r, exclusive for -w and -f) after passing the writers' gate, a
 *     one-byte open-file-description lock taken and dropped around it; when
 *     either is not free at once, tries without blocking and short sleeps
 *     for at most 5 seconds on the monotonic clock (no alarm); once held,
 *     fstat of the descriptor and stat of the path: the same file;
 *   - writes: stat of the EEPROM file (it must hold the list), lock file
 *     (a regular file) read in one bounded read; a file-size limit's signal
 *     held across the write and its read-back; "vmkd" before and "lock"
 *     after the list write when it reads "locked", with every signal that
 *     would end the process held in between, and a marker file (named by
 *     the lock file's device and inode, holding them and the lock file's
 *     mount, a regular file, not followed if a link) looked for, then
 *     created before "vmkd" and removed after "lock" once it is read back
 *     as this lock file's; then the list read back and compared;
 *   - -w and -f: the marker looked for once the EEPROM file's kind is
 *     known;
 *   - standard output flushed and checked before the exit.
 *
 * Build: gcc -O2 -DZEL_CONF_PATH='"/abs/path/zel_eep.conf"' -DZEL_RUN_DIR='"/run"' floor.c
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef ZEL_CONF_PATH
#error "ZEL_CONF_PATH must name the configuration file"
#endif
#ifndef ZEL_RUN_DIR
#error "ZEL_RUN_DIR must name the run-time directory"
#endif

#define CHUNK 32U
#define CONF_MAX_BYTES 1048576
#define OPEN_FLAGS (O_NONBLOCK | O_CLOEXEC | O_NOCTTY)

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

/* The configuration file's characters, read in 4 KiB blocks. */
struct reader
{
   int fd;
   int end;
   ssize_t next;
   ssize_t filled;
   char block[4096];
};

static int next_char(struct reader *const r)
{
   if (r->next == r->filled)
   {
      ssize_t n = -1;
      do
      {
         n = r->end ? 0 : read(r->fd, r->block, sizeof(r->block));
      } while ((n < 0) && (errno == EINTR));
      if (n <= 0)
      {
         r->end = 1;
         return EOF;
      }
      r->next = 0;
      r->filled = n;
   }
   return (unsigned char)r->block[r->next++];
}

static int skip_blanks(struct reader *const r)
{
   int c = next_char(r);
   while ((c == ' ') || (c == '\t'))
   {
      c = next_char(r);
   }
   return c;
}

/* Copies the value of the first line that begins with the key. */
static int config(const char *const key, char *const dest)
{
   const int fd = open(ZEL_CONF_PATH, O_RDONLY | OPEN_FLAGS);
   if (fd < 0)
   {
      return -1;
   }
   struct stat st;
   if ((fstat(fd, &st) != 0) || !S_ISREG(st.st_mode) || (st.st_size > CONF_MAX_BYTES))
   {
      close(fd);
      return -1;
   }
   static struct reader r;
   r.fd = fd;
   r.end = 0;
   r.next = 0;
   r.filled = 0;
   int result = -1;
   for (int c = skip_blanks(&r); c != EOF; c = skip_blanks(&r))
   {
      const char *k = key;
      while ((*k != '\0') && (c == (unsigned char)*k))
      {
         c = next_char(&r);
         ++k;
      }
      if (*k == '\0')
      {
         if ((c == ' ') || (c == '\t'))
         {
            c = skip_blanks(&r);
         }
         if (c == '=')
         {
            size_t n = 0U;
            size_t len = 0U;
            for (c = skip_blanks(&r); (c != '\n') && (c != EOF) && (n < 255U); c = next_char(&r))
            {
               dest[n++] = (char)c;
               len = ((c == ' ') || (c == '\t') || (c == '\r')) ? len : n;
            }
            dest[len] = '\0';
            result = 0;
         }
         break;
      }
      while ((c != '\n') && (c != EOF))
      {
         c = next_char(&r);
      }
   }
   close(fd);
   return result;
}

/* The descriptor the lock is held on, which every chunk goes through. */
static int eep_fd = -1;

/* One chunk through the lock's descriptor; a transfer a signal interrupted
 * before it moved anything is made again. */
static int chunk(const unsigned addr, const unsigned n, unsigned char *const data, const int write)
{
   ssize_t moved = -1;
   do
   {
      moved = write ? pwrite(eep_fd, data, n, (off_t)addr) : pread(eep_fd, data, n, (off_t)addr);
   } while ((moved < 0) && (errno == EINTR));
   if (moved != (ssize_t)n)
   {
      return -1;
   }
   if (write)
   {
      const int copy = fcntl(eep_fd, F_DUPFD_CLOEXEC, 3);
      return ((copy >= 0) && (close(copy) == 0)) ? 0 : -1;
   }
   return 0;
}

/* The path still names the locked file (it does: nothing renames it). */
static int same_file(const int fd)
{
   struct stat open_st;
   struct stat named_st;
   return (fstat(fd, &open_st) == 0) && (stat(eep_path, &named_st) == 0) && (open_st.st_dev == named_st.st_dev) &&
          (open_st.st_ino == named_st.st_ino);
}

/* One variable, chunk by chunk, into the mirror. */
static int read_var(const unsigned addr, const unsigned size)
{
   for (unsigned off = 0U; off < size; off += CHUNK)
   {
      const unsigned n = ((size - off) < CHUNK) ? (size - off) : CHUNK;
      if (chunk(addr + off, n, eep + addr + off, 0) != 0)
      {
         return -1;
      }
   }
   return 0;
}

/* One variable of at most one chunk, from the buffer. */
static int write_var(const unsigned addr, const unsigned size, const unsigned char *const data)
{
   unsigned char copy[CHUNK];
   memcpy(copy, data, size);
   return chunk(addr, size, copy, 1);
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

static int gate(const int fd, const short type)
{
   struct flock g;
   memset(&g, 0, sizeof(g));
   g.l_type = type;
   g.l_whence = SEEK_SET;
   g.l_len = 1;
   return fcntl(fd, F_OFD_SETLK, &g);
}

static int blocked(const int result)
{
   return (result != 0) && ((errno == EWOULDBLOCK) || (errno == EAGAIN) || (errno == EACCES) || (errno == EINTR));
}

/* The lock that keeps instances apart, held until the exit. When the gate
 * or the flock is not free at once: tries without blocking, 5 ms apart,
 * for at most 5 seconds on the monotonic clock. */
static int take_lock(const int exclusive)
{
   const int fd = open(eep_path, (exclusive ? O_RDWR : O_RDONLY) | OPEN_FLAGS);
   if (fd < 0)
   {
      return 0;
   }
   eep_fd = fd;
   const short type = exclusive ? F_WRLCK : F_RDLCK;
   const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
   int gate_held = !blocked(gate(fd, type));
   if (gate_held && !blocked(flock(fd, operation)))
   {
      const int ungated = gate(fd, F_UNLCK);
      return same_file(fd) ? ungated : -1;
   }
   struct timespec start;
   clock_gettime(CLOCK_MONOTONIC, &start);
   for (;;)
   {
      gate_held = gate_held || !blocked(gate(fd, type));
      if (gate_held && !blocked(flock(fd, operation)))
      {
         const int ungated = gate(fd, F_UNLCK);
         return same_file(fd) ? ungated : -1;
      }
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (((now.tv_sec - start.tv_sec) * 1000000000LL) + (now.tv_nsec - start.tv_nsec) >= 5000000000LL)
      {
         gate(fd, F_UNLCK);
         return -1;
      }
      const struct timespec poll = {0, 5000000L};
      nanosleep(&poll, NULL);
   }
}

/* A file the tool only ever finds as a regular file. */
static int open_regular(const char *const path, const int flags)
{
   const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
   struct stat st;
   if ((fd >= 0) && ((fstat(fd, &st) != 0) || !S_ISREG(st.st_mode)))
   {
      close(fd);
      return -1;
   }
   return fd;
}

/* The lifted-protection marker: named by the lock file's device and inode
 * and holding them and the identity of the mount the lock file lies on; 0
 * when there is no lock file to name it by. */
static int marker(char *const path, const size_t size, char *const content, const size_t content_size)
{
   struct stat st;
   if (stat(lock_path, &st) != 0)
   {
      return 0;
   }
   struct statx stx;
   const unsigned mount_ids = STATX_MNT_ID | 0x4000U; /* and STATX_MNT_ID_UNIQUE */
   const unsigned long long mount =
      ((statx(AT_FDCWD, lock_path, 0, mount_ids, &stx) == 0) && ((stx.stx_mask & mount_ids) != 0U)) ? stx.stx_mnt_id
                                                                                                   : 0U;
   snprintf(content, content_size, "%llx.%llx %llx\n", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino,
            mount);
   snprintf(path, size, "%s/zel_eep.%.*s.lifted", ZEL_RUN_DIR, (int)strcspn(content, " "), content);
   return 1;
}

/* Whether this lock file's marker is there (an empty one counts). */
static int marker_present(void)
{
   char path[512];
   char content[66];
   if (!marker(path, sizeof(path), content, sizeof(content)))
   {
      return 0;
   }
   const int fd = open_regular(path, O_RDONLY | O_NOFOLLOW);
   if (fd < 0)
   {
      return 0;
   }
   char got[65] = {0};
   const ssize_t n = read(fd, got, sizeof(got) - 1U);
   close(fd);
   return (n == 0) || ((n > 0) && (strcmp(got, content) == 0));
}

static void set_marker(void)
{
   char path[512];
   char content[66];
   if (!marker(path, sizeof(path), content, sizeof(content)))
   {
      return;
   }
   const int fd = open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
   if (fd >= 0)
   {
      if (ftruncate(fd, 0) == 0)
      {
         (void)!write(fd, content, strlen(content));
      }
      close(fd);
   }
}

/* Removed only when it is this lock file's (or empty). */
static void clear_marker(void)
{
   char path[512];
   char content[66];
   if (!marker(path, sizeof(path), content, sizeof(content)))
   {
      return;
   }
   const int fd = open_regular(path, O_RDONLY | O_NOFOLLOW);
   if (fd >= 0)
   {
      char got[65] = {0};
      const ssize_t n = read(fd, got, sizeof(got) - 1U);
      if ((n == 0) || ((n > 0) && (strcmp(got, content) == 0)))
      {
         unlink(path);
      }
      close(fd);
   }
}

/* One write of the word at the file's start. */
static int write_lock_word(const char *const word)
{
   const int fd = open_regular(lock_path, O_WRONLY | O_NOCTTY);
   if (fd < 0)
   {
      return -1;
   }
   const size_t n = strlen(word);
   ssize_t put = -1;
   do
   {
      put = write(fd, word, n);
   } while ((put < 0) && (errno == EINTR));
   return ((close(fd) == 0) && (put == (ssize_t)n)) ? 0 : -1;
}

/* 1: "locked", 0: "unlocked", -1: anything else. */
static int lock_state(void)
{
   const int fd = open_regular(lock_path, O_RDONLY | O_NOCTTY);
   if (fd < 0)
   {
      return -1;
   }
   char word[16] = {0};
   ssize_t n = -1;
   do
   {
      n = read(fd, word, sizeof(word) - 1U);
   } while ((n < 0) && (errno == EINTR));
   close(fd);
   const char *w = word + strspn(word, " \t\r\n");
   char trimmed[16] = {0};
   memcpy(trimmed, w, strcspn(w, " \t\r\n"));
   if (strcmp(trimmed, "locked") == 0)
   {
      return 1;
   }
   return (strcmp(trimmed, "unlocked") == 0) ? 0 : -1;
}

/* Signals held across a stretch of the write; SIGXFSZ always among them, a
 * SIGXFSZ the stretch raised taken before the mask goes back. */
struct held
{
   sigset_t previous;
   int limit_was_pending;
};

static int xfsz_pending(void)
{
   sigset_t pending;
   return (sigpending(&pending) == 0) && (sigismember(&pending, SIGXFSZ) == 1);
}

static void hold(struct held *const h, sigset_t set)
{
   h->limit_was_pending = xfsz_pending();
   sigaddset(&set, SIGXFSZ);
   sigprocmask(SIG_BLOCK, &set, &h->previous);
}

static void release(const struct held *const h)
{
   if (!h->limit_was_pending && xfsz_pending())
   {
      sigset_t limit;
      sigemptyset(&limit);
      sigaddset(&limit, SIGXFSZ);
      const struct timespec none = {0, 0};
      sigtimedwait(&limit, NULL, &none);
   }
   sigprocmask(SIG_SETMASK, &h->previous, NULL);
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
   sigset_t none;
   sigemptyset(&none);
   struct held limit;
   hold(&limit, none);
   /* The list's only byte is the flag; the CRC of one byte b from a zero
    * register is b itself. */
   const unsigned char flag = (unsigned char)value;
   const unsigned char crc[2] = {flag, 0U};
   int result = 0;
   if (locked == 1)
   {
      sigset_t fatal;
      sigfillset(&fatal);
      sigdelset(&fatal, SIGSEGV);
      sigdelset(&fatal, SIGBUS);
      sigdelset(&fatal, SIGILL);
      sigdelset(&fatal, SIGFPE);
      sigdelset(&fatal, SIGTRAP);
      sigdelset(&fatal, SIGSYS);
      struct held lifted;
      hold(&lifted, fatal);
      /* Another writer's protection left lifted is restored first (none
       * here). */
      if (marker_present())
      {
         result = -1;
      }
      set_marker();
      result = write_lock_word("vmkd");
      if (result == 0)
      {
         result = write_var(258U, 1U, &flag);
         if (result == 0)
         {
            result = write_var(256U, 2U, crc);
         }
         if (write_lock_word("lock") != 0)
         {
            result = -1;
         }
         else
         {
            clear_marker();
         }
      }
      release(&lifted);
   }
   else
   {
      result = write_var(258U, 1U, &flag);
      if (result == 0)
      {
         result = write_var(256U, 2U, crc);
      }
   }
   if ((result == 0) && ((READ_LIST(256U, udreq_df) != 0) || (memcmp(eep + 256U, crc, 2U) != 0) ||
                         (eep[258] != flag)))
   {
      result = -1;
   }
   release(&limit);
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
   /* The EEPROM file's kind, without blocking in its open. */
   const int fd = open(eep_path, O_RDONLY | OPEN_FLAGS);
   if (fd < 0)
   {
      return 1;
   }
   struct stat st;
   const int kind = (fstat(fd, &st) == 0) && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
   close(fd);
   if (!kind)
   {
      return 1;
   }
   const char *const opt = argv[1];
   const char *const entry = argv[2];
   /* Writers restore a protection an interrupted write left lifted before
    * anything else (none here). */
   if (((strcmp(opt, "-w") == 0) || (strcmp(opt, "-f") == 0)) && marker_present())
   {
      return 1;
   }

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
      take_lock(1);
      fputs("List \"TABLE_IDENT\" ", stdout);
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

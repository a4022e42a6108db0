/* zel_eep.h: a controller's identification and update EEPROM, from C or C++.
 *
 * A handle stands for one EEPROM: the controller's own (the file and lock
 * file its configuration names, shared with the zel_eep and zel_eep_image
 * tools) or an image file of one. A program reads a snapshot of every list,
 * gets fields from it as text, stages changes, and commits them: only the
 * lists that differ are written, in one lift and restore of the write
 * protection, each read back, SYSTEM sealed until it is whole, the blockable
 * signals held while the protection is lifted. A change of the unit's
 * identity (the lists table_ident and system) needs ZEL_EEP_IDENTITY.
 *
 * Fields are named as zel_eep_image names them, "FIELD" or "LIST.FIELD"
 * (extsrn, system.extsrn, ecuupdate.ecuudcounter), and their text is the one
 * zel_eep_image show prints; values are given as zel_eep_image set takes
 * them.
 *
 * The library prints nothing, never ends the process (out of memory, a
 * call returns ZEL_EEP_E_NOMEM), installs no signal handler, sets no timer,
 * opens every descriptor close-on-exec and never as standard input, output
 * or error. Failures are negative ZEL_EEP_E_* codes; zel_eep_message() says
 * what failed in words, in one line. A null handle is ZEL_EEP_E_STATE, any
 * other null pointer a call needs ZEL_EEP_E_INPUT.
 *
 * Threads: handles share nothing, and calls on different handles may come
 * from different threads and run in parallel (a call waiting for a busy
 * EEPROM holds up no other handle); one handle is used by one thread at a
 * time. Signals are held only in the calling
 * thread, only while the protection is lifted: a threaded program blocks
 * the terminating signals in every other thread while a commit runs (best:
 * in all of them, taken by sigwait in one), or a signal another thread
 * takes ends the process with the protection lifted.
 *
 * fork: a handle belongs to the process that opened it. In a child every
 * call on it returns ZEL_EEP_E_STATE, and zel_eep_close there frees it
 * without giving up the parent's lock; zel_eep_unlock gives the lock up
 * although a child still holds copies of the descriptors.
 */
#ifndef ZEL_EEP_H
#define ZEL_EEP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_EEP_VERSION_MAJOR 1
#define ZEL_EEP_VERSION_MINOR 4

/* Results: 0 or a count on success, one of these on failure. After a
 * failed commit the write protection is as it was before it (restored
 * after the write), unless the code is ZEL_EEP_E_PROTECTION. A call that
 * ran out of memory changed nothing: nothing staged or written. */
enum zel_eep_error {
   ZEL_EEP_OK = 0,
   ZEL_EEP_E_INPUT = -1,      /* unknown field or list, bad value, bad image or description,
                                 unknown flags or a null pointer */
   ZEL_EEP_E_IDENTITY = -2,   /* the commit would change the identity without ZEL_EEP_IDENTITY */
   ZEL_EEP_E_BUSY = -3,       /* another writer held the EEPROM for 5 seconds */
   ZEL_EEP_E_CONFIG = -4,     /* the configuration, or the lock file missing or not reading
                                 "locked" or "unlocked" */
   ZEL_EEP_E_DEVICE = -5,     /* the EEPROM or image file could not be opened, read or written
                                 (a transfer the chip fails; a file-size limit: "File too large") */
   ZEL_EEP_E_PROTECTION = -6, /* the write protection could not be lifted (the switch refused
                                 "vmkd": nothing written) or not restored (it refused "lock":
                                 the lists written and verified, the EEPROM left writable) */
   ZEL_EEP_E_VERIFY = -7,     /* a written list read back different: among others a switch
                                 that takes its words but never lifts the protection, the chip
                                 acknowledging data it does not store */
   ZEL_EEP_E_DAMAGED = -8,    /* a list's checksum is bad (or it is erased) where its content is needed,
                                 or a get read a field of such a list */
   ZEL_EEP_E_NOMEM = -9,      /* out of memory */
   ZEL_EEP_E_STATE = -10,     /* not now: no snapshot read yet, no lock held, a null handle, a
                                 handle another process opened (before a fork) */
   ZEL_EEP_E_SPACE = -11      /* the caller's buffer is too small */
};

/* zel_eep_commit's flags. */
#define ZEL_EEP_IDENTITY 0x1u /* the identity lists may change */
#define ZEL_EEP_DRY_RUN 0x2u  /* find the changes, write nothing */
#define ZEL_EEP_FRESH 0x4u    /* production: every list from the staged changes and the
                                 documented defaults, whatever the unit holds; implies
                                 ZEL_EEP_IDENTITY */

/* What zel_eep_list_state finds in a list of the snapshot. */
enum zel_eep_list_state {
   ZEL_EEP_LIST_OK = 0,
   ZEL_EEP_LIST_BAD = 1,           /* the checksum does not match */
   ZEL_EEP_LIST_ERASED = 2,        /* an erased chip's bytes */
   ZEL_EEP_LIST_NOT_PRODUCTION = 3 /* valid, but not a production unit's identity */
};

/* zel_eep_path's choices. */
enum zel_eep_path_kind { ZEL_EEP_PATH_EEPROM = 0, ZEL_EEP_PATH_LOCK = 1 };

struct zel_eep;

/* Opens the controller's EEPROM as the configuration file names it: conf,
 * or when NULL $ZEL_EEP_CONF when set and not empty, else the built-in path
 * (the tools' own). Nothing is read or locked yet. On failure *out is still
 * a handle (for zel_eep_message) unless the failure is ZEL_EEP_E_NOMEM;
 * close it in either case. */
int zel_eep_open(struct zel_eep **out, const char *conf);
/* Opens an image file as zel_eep_image takes IMAGE; a commit replaces it
 * as zel_eep_image set does (links followed, owner, mode and attributes
 * kept, never half-written). A file too short for the lists or longer than
 * 65536 bytes is refused by the read and the commit: ZEL_EEP_E_INPUT. */
int zel_eep_open_image(struct zel_eep **out, const char *path);
/* Releases a lock still held and closes every descriptor. NULL is fine. */
void zel_eep_close(struct zel_eep *e);

/* The EEPROM file's or lock file's path (an image handle has no lock file:
 * NULL; an unknown kind: NULL). */
const char *zel_eep_path(const struct zel_eep *e, enum zel_eep_path_kind which);

/* Reads one consistent snapshot of every list (the EEPROM in one pass under
 * the shared lock the tools' reads take) and drops staged changes. */
int zel_eep_read(struct zel_eep *e);
/* The field's text from the snapshot into buf (size bytes, NUL included);
 * returns its length. ZEL_EEP_E_SPACE when it does not fit (buf then holds
 * as much as fits, terminated). ZEL_EEP_E_DAMAGED when the field's list is
 * damaged or erased: buf then holds the text its bytes give, which is not
 * the unit's data. */
int zel_eep_get(struct zel_eep *e, const char *field, char *buf, size_t size);
/* The fields in the order zel_eep_image show prints them, as "LIST.FIELD";
 * NULL past the last. */
const char *zel_eep_field_name(size_t index);
/* The state of a list ("system", "ecuupdate", ...) in the snapshot. */
int zel_eep_list_state(struct zel_eep *e, const char *list);
/* Copies the snapshot's bytes (the whole EEPROM or image) into buf; returns
 * their count, ZEL_EEP_E_SPACE when size is smaller. */
int zel_eep_snapshot(struct zel_eep *e, void *buf, size_t size);

/* Staging, on top of the snapshot, or without one on the content the
 * commit reads. Each is checked now (without a snapshot the values alone;
 * the commit checks them against the unit's content): bad input is refused
 * here and leaves what was staged before. A value is checked against its
 * bounds where it changes (updatestatus.numimages at most 5): a unit that
 * holds an out-of-bound value takes every change that leaves it as it is. */
int zel_eep_set(struct zel_eep *e, const char *field, const char *value);
/* Every list from the documented defaults and what is staged, whatever
 * the unit holds (as zel_eep_image write --fresh; ZEL_EEP_FRESH at the
 * commit does the same). Staged before the other changes, they are checked
 * as the fresh start takes them. Never with an image (ZEL_EEP_E_INPUT, in
 * either order). */
int zel_eep_set_fresh(struct zel_eep *e);
/* Every list from an image of size bytes (as zel_eep_image write IMAGE). */
int zel_eep_set_image(struct zel_eep *e, const void *image, size_t size);
/* The lists and fields a JSON description names (as zel_eep_image write
 * --description); name stands for it in messages. */
int zel_eep_set_description(struct zel_eep *e, const char *json, size_t size, const char *name);
/* The list's present content again with a fresh checksum (as
 * zel_eep_image reseal); 0 when the list is valid (nothing to do), 1 when
 * staged, ZEL_EEP_E_DAMAGED when it is erased (without a snapshot: 1, and
 * the commit refuses an erased list with ZEL_EEP_E_DAMAGED). */
int zel_eep_reseal(struct zel_eep *e, const char *list);

/* Writes the lists that differ from the unit's content as the EEPROM holds
 * it now (read again under the exclusive lock) and drops what was staged;
 * returns the number of lists written (or that would be, with
 * ZEL_EEP_DRY_RUN, which keeps what is staged for the commit after it). A
 * damaged list is written only when the staged changes give every field of
 * it (ZEL_EEP_E_DAMAGED otherwise). After a commit the snapshot is the new
 * content (after a dry run, the content as read). Unknown flags, and
 * ZEL_EEP_FRESH with a staged image: ZEL_EEP_E_INPUT, nothing written. */
int zel_eep_commit(struct zel_eep *e, unsigned flags);
/* The unit's content the last commit composed on, as it read it under its
 * lock (a sealed SYSTEM write cut short completed), also when the commit
 * failed after reading: its size, 0 when it read nothing, ZEL_EEP_E_SPACE
 * when size is smaller (as zel_eep_image reseal shows the lists before it
 * writes them). */
int zel_eep_commit_base(const struct zel_eep *e, void *buf, size_t size);
/* The last commit's changes, field by field: the number of them, and each
 * one's "LIST.FIELD" and its old and new text (valid until the next call
 * on the handle). */
int zel_eep_change_count(const struct zel_eep *e);
int zel_eep_change(const struct zel_eep *e, size_t index, const char **field, const char **old_text,
                   const char **new_text);

/* An exclusive lock for a read-modify-write across calls: between
 * zel_eep_lock and zel_eep_unlock the handle's reads and commits run inside
 * it, other processes' tools and handles wait for it (at most 5 seconds,
 * then ZEL_EEP_E_BUSY), and a zel_eep tool this process runs meanwhile is
 * not blocked by it. */
/* An image file's handle has no lock of its own (ZEL_EEP_E_STATE): a
 * script locks its folder. Inside a script's own flock on the EEPROM the
 * handle takes the exclusive turn the tools' calls take there. */
int zel_eep_lock(struct zel_eep *e);
int zel_eep_unlock(struct zel_eep *e);

/* A code's meaning in words; never NULL. */
const char *zel_eep_strerror(int err);
/* The handle's last failure in words, in one line ("" when the last call
 * succeeded); valid until the next call on the handle. */
const char *zel_eep_message(const struct zel_eep *e);

#ifdef __cplusplus
}
#endif

#endif

// Temporary stub of the C interface, until lib/ provides it.
#include "zel_eep.h"

#include <stdlib.h>

extern "C" {
// Both open calls set the out handle to null before failing with ZEL_EEP_E_STATE. A caller that
// then closes whatever it got passes null to zel_eep_close, which does nothing here.
int zel_eep_open(struct zel_eep ** out, const char *) { *out = nullptr; return ZEL_EEP_E_STATE; }
int zel_eep_open_image(struct zel_eep ** out, const char *) { *out = nullptr; return ZEL_EEP_E_STATE; }
void zel_eep_close(struct zel_eep *) {}
// No handle ever exists, so no path is known and each kind gives null.
const char * zel_eep_path(const struct zel_eep *, enum zel_eep_path_kind) { return nullptr; }
int zel_eep_read(struct zel_eep *) { return ZEL_EEP_E_STATE; }
int zel_eep_get(struct zel_eep *, const char *, char *, size_t) { return ZEL_EEP_E_STATE; }
// Ignores the index and returns the ZEL_EEP_STUB environment variable, or null when it is unset,
// so every index names the same field.
const char * zel_eep_field_name(size_t) { return getenv("ZEL_EEP_STUB"); }
int zel_eep_list_state(struct zel_eep *, const char *) { return ZEL_EEP_E_STATE; }
// Every call that takes a handle fails with ZEL_EEP_E_STATE and writes nothing to the buffers or
// out pointers it is given.
int zel_eep_snapshot(struct zel_eep *, void *, size_t) { return ZEL_EEP_E_STATE; }
int zel_eep_set(struct zel_eep *, const char *, const char *) { return ZEL_EEP_E_STATE; }
int zel_eep_set_image(struct zel_eep *, const void *, size_t) { return ZEL_EEP_E_STATE; }
int zel_eep_set_description(struct zel_eep *, const char *, size_t, const char *) { return ZEL_EEP_E_STATE; }
int zel_eep_reseal(struct zel_eep *, const char *) { return ZEL_EEP_E_STATE; }
int zel_eep_commit(struct zel_eep *, unsigned) { return ZEL_EEP_E_STATE; }
int zel_eep_change_count(const struct zel_eep *) { return ZEL_EEP_E_STATE; }
int zel_eep_change(const struct zel_eep *, size_t, const char **, const char **, const char **) { return ZEL_EEP_E_STATE; }
int zel_eep_lock(struct zel_eep *) { return ZEL_EEP_E_STATE; }
int zel_eep_unlock(struct zel_eep *) { return ZEL_EEP_E_STATE; }
// Both return "stub" for any code or handle, null included, so a caller reporting a failure still
// has a string to print.
const char * zel_eep_strerror(int) { return "stub"; }
const char * zel_eep_message(const struct zel_eep *) { return "stub"; }
}

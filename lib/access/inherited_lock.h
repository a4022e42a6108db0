// Whether a script's own flock covers this process: a descriptor that the
// process inherited, open on the same file, holds the lock. Shared by the
// tool's instance lock on the EEPROM and the image tool's folder lock.
#ifndef ZEL_EEP_INHERITED_LOCK_H
#define ZEL_EEP_INHERITED_LOCK_H

// True when a descriptor of this process other than osn_Own, open on the
// same file as osn_Own, holds a flock on it: an exclusive one, or with
// oq_Exclusive false either kind.
bool m_inherited_flock_held(int osn_Own, bool oq_Exclusive);

#endif

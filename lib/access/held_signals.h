// Signals held across a stretch of the access code's work, in the calling
// thread only (the program may have others), and the mask given back as it
// was. SIGXFSZ is always among them: past a file-size limit the write then
// fails with EFBIG and is reported, and the signal it raised, when it was
// not pending before, is taken before the mask goes back, so that neither
// the tools nor a program that links the library depend on its disposition.
#ifndef ZEL_EEP_HELD_SIGNALS_H
#define ZEL_EEP_HELD_SIGNALS_H

#include <csignal>
#include <ctime>
#include <pthread.h>

class C_HeldSignals
{
 public:
   explicit C_HeldSignals(const sigset_t & orc_Held)
   {
      sigset_t t_Pending;
      mq_LimitWasPending = (sigpending(&t_Pending) == 0) && (sigismember(&t_Pending, SIGXFSZ) == 1);
      sigset_t t_Held = orc_Held;
      (void)sigaddset(&t_Held, SIGXFSZ);
      (void)pthread_sigmask(SIG_BLOCK, &t_Held, &mt_Previous);
   }
   ~C_HeldSignals()
   {
      sigset_t t_Pending;
      if (!mq_LimitWasPending && (sigpending(&t_Pending) == 0) && (sigismember(&t_Pending, SIGXFSZ) == 1))
      {
         sigset_t t_Limit;
         (void)sigemptyset(&t_Limit);
         (void)sigaddset(&t_Limit, SIGXFSZ);
         const struct timespec t_None = {0, 0};
         (void)sigtimedwait(&t_Limit, nullptr, &t_None);
      }
      (void)pthread_sigmask(SIG_SETMASK, &mt_Previous, nullptr);
   }
   C_HeldSignals(const C_HeldSignals &) = delete;
   C_HeldSignals & operator=(const C_HeldSignals &) = delete;

   // No signal but SIGXFSZ.
   static sigset_t m_none()
   {
      sigset_t t_Set;
      (void)sigemptyset(&t_Set);
      return t_Set;
   }

 private:
   sigset_t mt_Previous = {};
   bool mq_LimitWasPending = false;
};

#endif

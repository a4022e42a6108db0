// Linked into a test build of the tool with --wrap=fcntl and --wrap=fcntl64:
// open-file-description locks fail with EINVAL, as on kernels before 3.15,
// and every other fcntl call goes through.
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>

extern "C" int __real_fcntl(int fd, int command, ...);
extern "C" int __real_fcntl64(int fd, int command, ...);
extern "C" int __wrap_fcntl(int fd, int command, ...);
extern "C" int __wrap_fcntl64(int fd, int command, ...);

namespace
{
bool is_ofd_lock(const int command)
{
   return (command == F_OFD_SETLK) || (command == F_OFD_SETLKW) || (command == F_OFD_GETLK);
}

// The call's one argument, whatever its type, passed on as it came.
template <typename Real>
int pass_on(Real real, const int fd, const int command, va_list args)
{
   void * const argument = va_arg(args, void *);
   if (is_ofd_lock(command))
   {
      errno = EINVAL;
      return -1;
   }
   return real(fd, command, argument);
}
}  // namespace

extern "C" int __wrap_fcntl(int fd, int command, ...)
{
   va_list args;
   va_start(args, command);
   const int result = pass_on(&__real_fcntl, fd, command, args);
   va_end(args);
   return result;
}

extern "C" int __wrap_fcntl64(int fd, int command, ...)
{
   va_list args;
   va_start(args, command);
   const int result = pass_on(&__real_fcntl64, fd, command, args);
   va_end(args);
   return result;
}

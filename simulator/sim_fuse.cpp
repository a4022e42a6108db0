#define FUSE_USE_VERSION 31

#include "sim_fuse.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel_sim
{
namespace
{
// Sysfs reports a page for an attribute's size, whatever it reads.
constexpr off_t kLockFileSize = 4096;

char g_last_fuse_message[256];
std::atomic<bool> g_serving{false};  // read by the worker threads' messages

Node node_of(const char * path)
{
   if (std::strcmp(path, "/") == 0)
   {
      return Node::kRoot;
   }
   if (std::strcmp(path, "/eeprom") == 0)
   {
      return Node::kEeprom;
   }
   return (std::strcmp(path, "/lock") == 0) ? Node::kLock : Node::kNone;
}

// What the FUSE layer serves: the device and its files' modes and owners.
struct Served
{
   Device & device;
   Files & files;
};

Served & served()
{
   return *static_cast<Served *>(fuse_get_context()->private_data);
}

Device & device()
{
   return served().device;
}

int answer(const Reply & reply)
{
   return (reply.error != 0) ? -reply.error : static_cast<int>(reply.count);
}

// libfuse's own messages: kept for the one-line start-up error, passed on
// while serving.
void on_fuse_message(enum fuse_log_level, const char * format, va_list args)
{
   char text[sizeof(g_last_fuse_message)];
   (void)std::vsnprintf(text, sizeof(text), format, args);
   text[std::strcspn(text, "\n")] = '\0';
   if (g_serving)
   {
      (void)std::fprintf(stderr, "zel_eep_sim: %s\n", text);
      return;
   }
   std::memcpy(g_last_fuse_message, text, sizeof(text));
}

void * op_init(struct fuse_conn_info * connection, struct fuse_config * config)
{
   // Every call of the tool must reach the device, as on the controller.
   config->direct_io = 1;
   config->kernel_cache = 0;
   // With O_TRUNC handled in open the kernel takes the file to be empty
   // afterwards, and an appending write would land at offset 0. Without it
   // the kernel truncates through op_truncate and keeps the size it answers.
   connection->want &= ~static_cast<unsigned>(FUSE_CAP_ATOMIC_O_TRUNC);
   return fuse_get_context()->private_data;
}

int op_getattr(const char * path, struct stat * status, struct fuse_file_info *)
{
   const Node node = node_of(path);
   if (node == Node::kNone)
   {
      return -ENOENT;
   }
   const NodeStatus kept = served().files.status(node);
   *status = {};
   status->st_uid = kept.uid;
   status->st_gid = kept.gid;
   status->st_atim = served().files.started();
   status->st_mtim = status->st_atim;
   status->st_ctim = kept.changed;
   status->st_nlink = (node == Node::kRoot) ? 2 : 1;
   status->st_mode = kept.mode | ((node == Node::kRoot) ? S_IFDIR : S_IFREG);
   status->st_size = (node == Node::kEeprom) ? static_cast<off_t>(device().eeprom_size())
                                             : ((node == Node::kLock) ? kLockFileSize : 0);
   return 0;
}

// The kernel has checked that the caller may (default_permissions).
int op_chmod(const char * path, mode_t mode, struct fuse_file_info *)
{
   const Node node = node_of(path);
   if (node == Node::kNone)
   {
      return -ENOENT;
   }
   served().files.change_mode(node, mode);
   return 0;
}

int op_chown(const char * path, uid_t uid, gid_t gid, struct fuse_file_info *)
{
   const Node node = node_of(path);
   if (node == Node::kNone)
   {
      return -ENOENT;
   }
   served().files.change_owner(node, uid, gid);
   return 0;
}

int op_readdir(const char * path, void * buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags)
{
   if (node_of(path) != Node::kRoot)
   {
      return -ENOTDIR;
   }
   for (const char * name : {".", "..", "eeprom", "lock"})
   {
      (void)fill(buffer, name, nullptr, 0, static_cast<enum fuse_fill_dir_flags>(0));
   }
   return 0;
}

// The kernel has checked the file's mode; a read-only EEPROM refuses
// writing whatever its mode says.
int op_open(const char * path, struct fuse_file_info * info)
{
   const Node node = node_of(path);
   if (node == Node::kNone)
   {
      return -ENOENT;
   }
   if (node == Node::kRoot)
   {
      return -EISDIR;
   }
   info->direct_io = 1;
   const bool writing = (info->flags & O_ACCMODE) != O_RDONLY;
   info->fh = writing ? 1U : 0U;  // for op_flush, which is not given the flags
   const int error =
      writing ? device().open_for_writing_error((node == Node::kEeprom) ? File::kEeprom : File::kLock) : 0;
   return -error;
}

int op_read(const char * path, char * buffer, size_t length, off_t offset, struct fuse_file_info *)
{
   const auto at = static_cast<uint64_t>(offset);
   switch (node_of(path))
   {
   case Node::kEeprom:
      return answer(device().read_eeprom(buffer, length, at));
   case Node::kLock:
      return answer(device().read_lock(buffer, length, at));
   default:
      return -EISDIR;
   }
}

int op_write(const char * path, const char * data, size_t length, off_t offset, struct fuse_file_info *)
{
   const auto at = static_cast<uint64_t>(offset);
   switch (node_of(path))
   {
   case Node::kEeprom:
      return answer(device().write_eeprom(data, length, at));
   case Node::kLock:
      return answer(device().write_lock(data, length, at));
   default:
      return -EISDIR;
   }
}

// Each close of a descriptor (of every copy of it) flushes.
int op_flush(const char * path, struct fuse_file_info * info)
{
   const bool writing = info->fh != 0U;
   return (writing && (node_of(path) == Node::kEeprom)) ? -device().close_eeprom_written() : 0;
}

// The files keep their size: opening with O_TRUNC (echo WORD > lock) or
// truncate(2) succeeds and changes nothing, as on the controller.
int op_truncate(const char * path, off_t, struct fuse_file_info *)
{
   return (node_of(path) == Node::kRoot) ? -EISDIR : 0;
}

// Nothing can be created, removed or renamed: the errors the kernel gives
// for a directory that has no such operations.
int op_create(const char *, mode_t, struct fuse_file_info *)
{
   return -EACCES;
}

int op_mknod(const char *, mode_t, dev_t)
{
   return -EACCES;
}

int op_mkdir(const char *, mode_t)
{
   return -EPERM;
}

int op_remove(const char *)
{
   return -EPERM;
}

int op_rename(const char *, const char *, unsigned int)
{
   return -EPERM;
}

int op_link(const char *, const char *)
{
   return -EPERM;
}

struct fuse_operations operations()
{
   struct fuse_operations ops = {};
   ops.init = op_init;
   ops.getattr = op_getattr;
   ops.chmod = op_chmod;
   ops.chown = op_chown;
   ops.readdir = op_readdir;
   ops.open = op_open;
   ops.read = op_read;
   ops.flush = op_flush;
   ops.write = op_write;
   ops.truncate = op_truncate;
   ops.create = op_create;
   ops.mknod = op_mknod;
   ops.mkdir = op_mkdir;
   ops.unlink = op_remove;
   ops.rmdir = op_remove;
   ops.rename = op_rename;
   ops.link = op_link;
   ops.symlink = op_link;
   return ops;
}

int fail(const std::string & what)
{
   const bool known = g_last_fuse_message[0] != '\0';
   (void)std::fprintf(stderr, "zel_eep_sim: %s%s%s\n", what.c_str(), known ? ": " : "", g_last_fuse_message);
   return 1;
}

// The stopping signals reach FUSE's handlers whatever the starting process
// left: a shell ignores SIGINT for a command started with `&`, and FUSE
// installs its handlers only over the default disposition.
void take_stopping_signals()
{
   sigset_t stopping;
   (void)sigemptyset(&stopping);
   for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
   {
      (void)std::signal(signal_number, SIG_DFL);
      (void)sigaddset(&stopping, signal_number);
   }
   (void)pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
}

// A value in FUSE's -o list, where a comma would end it.
std::string option_text(const std::string & value)
{
   std::string text;
   for (const char character : value)
   {
      if ((character == ',') || (character == '\\'))
      {
         text += '\\';
      }
      text += character;
   }
   return text;
}

// Mounts and serves until the session ends; the result as serve() gives it.
int mount_and_loop(struct fuse * fuse, const Mount & mount)
{
   const std::string & mountpoint = mount.mountpoint;
   struct fuse_session * const session = fuse_get_session(fuse);
   // Handlers first, so that a signal during the mount still ends in an unmount.
   take_stopping_signals();
   const bool mounted = (fuse_set_signal_handlers(session) == 0) && (fuse_mount(fuse, mountpoint.c_str()) == 0);
   // Another simulator may look at the directory now: it finds the mount.
   (void)close(mount.claim_fd);
   if (!mounted)
   {
      fuse_remove_signal_handlers(session);
      return fail("cannot mount " + mountpoint);
   }
   // The calling process ends here once the child has detached: the device
   // is mounted and answers.
   if (mount.daemon && (fuse_daemonize(0) != 0))
   {
      fuse_remove_signal_handlers(session);
      fuse_unmount(fuse);
      return fail("cannot go to the background");
   }
   g_serving = true;
   const int result = fuse_loop_mt(fuse, 0);
   g_serving = false;
   fuse_remove_signal_handlers(session);
   fuse_unmount(fuse);
   // A signal ends the loop with its number; only a negative result is a failure.
   return (result < 0) ? fail("serving " + mountpoint + " failed") : 0;
}
}  // namespace

int serve(Device & device, Files & files, const Mount & mount)
{
   fuse_set_log_func(on_fuse_message);
   // auto_unmount: a helper unmounts the directory even when the simulator
   // is killed, so no dead mount is left behind. The image as the source
   // tells the image tool which image a mount serves. default_permissions:
   // the kernel checks each access against the files' modes and owners, as
   // it does on the controller; allow_other lets other users in to be
   // checked (root may mount so; other users only where fuse.conf says so).
   char program[] = "zel_eep_sim";
   char dash_o[] = "-o";
   std::string mount_options =
      "fsname=" + option_text(mount.image) + ",subtype=zel_eep_sim,auto_unmount,default_permissions";
   if (geteuid() == 0)
   {
      mount_options += ",allow_other";
   }
   if (mount.read_only)
   {
      mount_options += ",ro";
   }
   char * argv[] = {program, dash_o, mount_options.data(), nullptr};
   struct fuse_args args = FUSE_ARGS_INIT(3, argv);
   const struct fuse_operations ops = operations();

   Served serving{device, files};
   struct fuse * const fuse = fuse_new(&args, &ops, sizeof(ops), &serving);
   int status = 1;
   if (fuse == nullptr)
   {
      (void)close(mount.claim_fd);
      status = fail("cannot start FUSE");
   }
   else
   {
      status = mount_and_loop(fuse, mount);
   }
   if (fuse != nullptr)
   {
      fuse_destroy(fuse);
   }
   fuse_opt_free_args(&args);
   return status;
}
}  // namespace zel_sim

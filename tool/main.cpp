// zel_eep: reads and writes the controller's identification and update data
// in the EEPROM.
//
//   zel_eep -h | -v | -r ENTRY | -w ENTRY VALUE | -f all
//
// Only the first option counts. Help and version need no configuration; the
// other commands read the EEPROM and lock file paths from the configuration
// file, start EEPROM access, and only then look at the entry and value.
// Everything is printed to standard output; the exit status tells success,
// and is 1 whenever standard output could not be written; with standard
// output closed the tool does nothing and exits 1.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "iv_target.h"
#include "standard_descriptors.h"
#include "tool.h"
#include "zel_types.h"

namespace
{
// The access layer's messages are the tool's output.
void m_to_stdout(void * const opv_Owner, const char * const opcn_Line)
{
   (void)opv_Owner;
   std::printf("%s\n", opcn_Line);
}

int m_run(const int osn_Argc, char * osn_Argv[])
{
   opterr = 0;
   const int sn_Option = getopt(osn_Argc, osn_Argv, "hvr:w:f:");
   const char * const pcn_Entry = optarg;
   const char * pcn_Value = nullptr;

   switch (sn_Option)
   {
   case -1:
      m_print_usage();
      return 1;
   case 'h':
      m_print_usage();
      return 0;
   case 'v':
      m_print_version();
      return 0;
   case 'r':
   case 'f':
      break;
   case 'w':
      if (optind >= osn_Argc)
      {
         std::printf("error: value to write missing\n");
         return 1;
      }
      pcn_Value = osn_Argv[optind];
      break;
   default:
      std::printf("error: invalid option\n");
      m_print_usage();
      return 1;
   }

   // The run's access: one, for the one EEPROM the configuration names.
   T_EepAccess t_Access;
   t_Access.t_Messages.pr_Line = &m_to_stdout;
   char acn_EepromPath[gu32_ConfValueSize];
   if ((m_get_config_entry(t_Access.t_Messages, "eeprom_file", acn_EepromPath) != C_NO_ERR) ||
       (m_get_config_entry(t_Access.t_Messages, "lock_file", t_Access.acn_LockFile) != C_NO_ERR))
   {
      return 1;
   }
   if (zel_iv_init(t_Access.t_Target, t_Access.t_Driver, acn_EepromPath) != C_NO_ERR)
   {
      // A file that is missing is what the message has always meant; any
      // other reason (refused, not a file an EEPROM is exposed as) is the
      // system's, given first.
      const int32_t s32_Reason = t_Access.t_Target.t_Fault.s32_Reason;
      if (s32_Reason != ENOENT)
      {
         std::printf("error: eeprom file %s: %s\n", acn_EepromPath, zel_iv_reason_text(s32_Reason));
      }
      std::printf("error: could not init eeprom access\n");
      return 1;
   }
   m_instance_lock_setup(t_Access.t_Lock, acn_EepromPath, sn_Option != 'r');
   // A writer restores a protection that an interrupted write left lifted
   // before anything else, also when it then refuses its input; a failure
   // is said, and the write's own handshake tries again.
   if (sn_Option != 'r')
   {
      (void)m_restore_left_protection(t_Access);
   }

   if (sn_Option == 'r')
   {
      return m_cmd_read(t_Access, pcn_Entry);
   }
   if (sn_Option == 'w')
   {
      return m_cmd_write(t_Access, pcn_Entry, pcn_Value);
   }
   return m_cmd_repair(t_Access, pcn_Entry);
}
}  // namespace

int main(const int osn_Argc, char * osn_Argv[])
{
   // A command whose report cannot reach anybody does nothing: with
   // standard output closed a write would go unreported, so none is made.
   if ((m_open_standard_descriptors() & (gu32_StdoutWasClosed | gu32_StdDescriptorsFailed)) != 0U)
   {
      return 1;
   }
   // Past a file-size limit a write fails (EFBIG) and is reported, whatever
   // disposition the caller left; every other signal that ends the process
   // is held while the write protection is lifted.
   (void)std::signal(SIGXFSZ, SIG_IGN);
   const int sn_Status = m_run(osn_Argc, osn_Argv);
   // Scripts act on what the tool prints: output that did not get out is
   // no success.
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      return 1;
   }
   return sn_Status;
}

// zel_eep_image COMMAND ...: the command line. A usage error is bad input
// like any other: one line on standard error and exit status 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "standard_descriptors.h"

namespace
{
const char * const mpcn_Usage = "usage: zel_eep_image show [--json] IMAGE\n"
                                "       zel_eep_image check IMAGE\n"
                                "       zel_eep_image create [--size N] DESCRIPTION IMAGE\n"
                                "       zel_eep_image set [--keep-crc] IMAGE FIELD=VALUE...\n"
                                "IMAGE - for show and check reads standard input.\n";

int m_usage_error(const char * const opcn_What)
{
   (void)std::fprintf(stderr, "zel_eep_image: %s (see zel_eep_image --help)\n", opcn_What);
   return IMG_EXIT_BAD_INPUT;
}

// Options of a command first, then its operands.
struct T_Args
{
   bool q_Json = false;
   bool q_KeepCrc = false;
   uint32_t u32_Size = 0U;
   std::vector<std::string> c_Operands;
};

bool m_parse_size(const char * const opcn_Text, uint32_t & oru32_Size)
{
   char * pcn_End = nullptr;
   const unsigned long u32_Value = std::strtoul(opcn_Text, &pcn_End, 0);
   if ((*opcn_Text < '0') || (*opcn_Text > '9') || (*pcn_End != '\0') || (u32_Value < m_image_needed_size()) ||
       (u32_Value > IMG_MAX_SIZE))
   {
      return false;
   }
   oru32_Size = static_cast<uint32_t>(u32_Value);
   return true;
}

const char * m_size_error()
{
   static char acn_Text[64];
   (void)std::snprintf(acn_Text, sizeof(acn_Text), "--size: needs a number %u to %u",
                       static_cast<unsigned int>(m_image_needed_size()), static_cast<unsigned int>(IMG_MAX_SIZE));
   return acn_Text;
}

// Returns an error text, or null.
const char * m_parse_args(const std::string & orc_Command, const int osn_Argc, char ** const oppcn_Argv,
                          T_Args & orc_Args)
{
   int sn_Arg = 2;
   for (; (sn_Arg < osn_Argc) && (oppcn_Argv[sn_Arg][0] == '-') && (oppcn_Argv[sn_Arg][1] != '\0'); ++sn_Arg)
   {
      const std::string c_Option = oppcn_Argv[sn_Arg];
      if ((c_Option == "--json") && (orc_Command == "show"))
      {
         orc_Args.q_Json = true;
      }
      else if ((c_Option == "--keep-crc") && (orc_Command == "set"))
      {
         orc_Args.q_KeepCrc = true;
      }
      else if ((c_Option == "--size") && (orc_Command == "create") && ((sn_Arg + 1) < osn_Argc))
      {
         ++sn_Arg;
         if (!m_parse_size(oppcn_Argv[sn_Arg], orc_Args.u32_Size))
         {
            return m_size_error();
         }
      }
      else if (c_Option == "--")
      {
         ++sn_Arg;
         break;
      }
      else
      {
         return "unknown option";
      }
   }
   for (; sn_Arg < osn_Argc; ++sn_Arg)
   {
      orc_Args.c_Operands.emplace_back(oppcn_Argv[sn_Arg]);
   }
   return nullptr;
}

int m_run(const std::string & orc_Command, const T_Args & orc_Args)
{
   const std::vector<std::string> & rc_Ops = orc_Args.c_Operands;
   if (((orc_Command == "show") || (orc_Command == "check")) && (rc_Ops.size() == 1U))
   {
      return (orc_Command == "show") ? m_cmd_show(rc_Ops[0], orc_Args.q_Json) : m_cmd_check(rc_Ops[0]);
   }
   if ((orc_Command == "create") && (rc_Ops.size() == 2U))
   {
      return m_cmd_create(rc_Ops[0], rc_Ops[1], orc_Args.u32_Size);
   }
   if ((orc_Command == "set") && (rc_Ops.size() >= 2U))
   {
      return m_cmd_set(rc_Ops[0], std::vector<std::string>(rc_Ops.begin() + 1, rc_Ops.end()), orc_Args.q_KeepCrc);
   }
   return m_usage_error("wrong number of arguments");
}
}  // namespace

int main(const int osn_Argc, char ** const oppcn_Argv)
{
   const uint32_t u32_Closed = m_open_standard_descriptors();
   if (u32_Closed == gu32_StdDescriptorsFailed)
   {
      return IMG_EXIT_BAD_INPUT;
   }
   // Past a file-size limit a write fails (EFBIG) and is reported, and the
   // temporary file removed, whatever disposition the caller left.
   (void)std::signal(SIGXFSZ, SIG_IGN);
   // Commands that report on standard output do nothing when it is closed.
   const bool q_Reports =
      (osn_Argc < 3) || (std::strcmp(oppcn_Argv[1], "show") == 0) || (std::strcmp(oppcn_Argv[1], "check") == 0);
   if (((u32_Closed & gu32_StdoutWasClosed) != 0U) && q_Reports)
   {
      (void)std::fputs("zel_eep_image: standard output is closed\n", stderr);
      return IMG_EXIT_BAD_INPUT;
   }
   if ((osn_Argc == 2) && ((std::strcmp(oppcn_Argv[1], "-h") == 0) || (std::strcmp(oppcn_Argv[1], "--help") == 0)))
   {
      (void)std::fputs(mpcn_Usage, stdout);
      return (std::fflush(stdout) == 0) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
   }
   if (osn_Argc < 2)
   {
      return m_usage_error("no command");
   }
   const std::string c_Command = oppcn_Argv[1];
   if ((c_Command != "show") && (c_Command != "check") && (c_Command != "create") && (c_Command != "set"))
   {
      return m_usage_error("unknown command");
   }
   T_Args c_Args;
   const char * const pcn_Error = m_parse_args(c_Command, osn_Argc, oppcn_Argv, c_Args);
   if (pcn_Error != nullptr)
   {
      return m_usage_error(pcn_Error);
   }
   return m_run(c_Command, c_Args);
}

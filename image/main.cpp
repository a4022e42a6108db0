// zel_eep_image COMMAND ...: the command line. A usage error is bad input
// like any other: one line on standard error and exit status 2.
#include <algorithm>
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
// Printed by --help on standard output. It is the one place that lists every command's form, so
// keep it in step with m_parse_args and m_run; "read IMAGE" is served by m_cmd_backup.
const char * const mpcn_Usage =
   "usage: zel_eep_image show [--json] [IMAGE]\n"
   "       zel_eep_image check [IMAGE]\n"
   "       zel_eep_image create [--size N] DESCRIPTION IMAGE\n"
   "       zel_eep_image set [--keep-crc] IMAGE FIELD=VALUE...\n"
   "       zel_eep_image read IMAGE\n"
   "       zel_eep_image write [--dry-run] [--identity] [--image IMAGE | --description DESCRIPTION]\n"
   "                           [FIELD=VALUE...]\n"
   "       zel_eep_image write --fresh [--dry-run] [--description DESCRIPTION] [FIELD=VALUE...]\n"
   "       zel_eep_image reseal [--dry-run] [--identity] LIST...\n"
   "       zel_eep_image where [eeprom | lock]\n"
   "       zel_eep_image diff [--json] A [B]\n"
   "       zel_eep_image get [--image IMAGE] FIELD...\n"
   "An IMAGE, A or B of - reads standard input (show, check, diff, get); without\n"
   "IMAGE show and check read the controller's EEPROM, diff compares A with it and\n"
   "get reads it. read, write, reseal and where work on the controller's EEPROM as\n"
   "the zel_eep configuration names it. write and reseal take their options\n"
   "anywhere; -- ends them.\n";

// The model's error lines, after the program's name.
void m_to_stderr(void * const opv_Owner, const char * const opcn_Line)
{
   (void)opv_Owner;
   (void)std::fprintf(stderr, "zel_eep_image: %s\n", opcn_Line);
}

// Every usage failure ends here: one line on standard error after the program's name, and exit
// status 2, the same as any other bad input.
int m_usage_error(const char * const opcn_What)
{
   (void)std::fprintf(stderr, "zel_eep_image: %s (see zel_eep_image --help)\n", opcn_What);
   return IMG_EXIT_BAD_INPUT;
}

// Options of a command first, then its operands.
struct T_Args
{
   // Set by --json, which only show and diff accept.
   bool q_Json = false;
   bool q_KeepCrc = false;
   // Stays 0 when create gets no --size, and m_cmd_create receives that 0.
   uint32_t u32_Size = 0U;
   // Holds write's flags and source, reseal's --dry-run and --identity, and get's --image in
   // c_Image.
   T_LiveSource c_Live;
   std::vector<std::string> c_Operands;
};

// write's options; false when the option is not one of them.
bool m_parse_write_option(const std::string & orc_Option, const char * const opcn_Next, bool & orq_TookNext,
                          T_LiveSource & orc_Live)
{
   // Cleared first, so the caller skips the next argument only when a source option actually took
   // it as its file.
   orq_TookNext = false;
   if (orc_Option == "--dry-run")
   {
      orc_Live.q_DryRun = true;
      return true;
   }
   if (orc_Option == "--identity")
   {
      orc_Live.q_Identity = true;
      return true;
   }
   if (orc_Option == "--fresh")
   {
      orc_Live.q_Fresh = true;
      return true;
   }
   // One source: an image or a description, never both.
   const bool q_Source = (orc_Option == "--image") || (orc_Option == "--description");
   // Refuses anything that is not a source option. It also refuses a source with no following
   // argument or an empty one, and a second source of either kind, so "--image A --image B" fails
   // like "--image A --description B".
   if (!q_Source || (opcn_Next == nullptr) || (opcn_Next[0] == '\0') || !orc_Live.c_Image.empty() ||
       !orc_Live.c_Description.empty())
   {
      return false;
   }
   ((orc_Option == "--image") ? orc_Live.c_Image : orc_Live.c_Description) = opcn_Next;
   orq_TookNext = true;
   return true;
}

bool m_parse_size(const char * const opcn_Text, uint32_t & oru32_Size)
{
   char * pcn_End = nullptr;
   // Base 0 lets strtoul read "0x1000" as 4096 and a leading 0 as octal. The digit test on the
   // first character rejects the sign, leading blanks and an empty text, all of which strtoul
   // would take; "-1" would otherwise wrap to a huge value.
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
   // Static, so the text is still valid after returning into m_usage_error. Each call overwrites
   // it.
   static char acn_Text[64];
   (void)std::snprintf(acn_Text, sizeof(acn_Text), "--size: needs a number %u to %u",
                       static_cast<unsigned int>(m_image_needed_size()), static_cast<unsigned int>(IMG_MAX_SIZE));
   return acn_Text;
}

// Options of write and reseal go anywhere among the operands (no field or
// list name starts with '-'); the other commands take them first.
bool m_options_anywhere(const std::string & orc_Command)
{
   return (orc_Command == "write") || (orc_Command == "reseal");
}

bool m_is_option(const char * const opcn_Arg)
{
   // A lone "-" is an operand meaning standard input, not an option.
   return (opcn_Arg[0] == '-') && (opcn_Arg[1] != '\0');
}

// The option named, as the line shows it.
const char * m_unknown_option(const std::string & orc_Option)
{
   // Static for the same reason as m_size_error's buffer: main prints the pointer after this
   // returns.
   static std::string c_Text;
   c_Text = "unknown option " + orc_Option;
   return c_Text.c_str();
}

// The option of a command that takes it before its operands, where a
// misplaced one changes the count of operands (set takes any number).
const char * m_option_of(const std::string & orc_Command)
{
   if (orc_Command == "create")
   {
      return "--size";
   }
   // The other commands get an empty name, which skips the misplaced-option check.
   return (orc_Command == "show") ? "--json" : "";
}

// A wrong count of operands among which one of the command's options
// stands: the option came after an operand.
int m_misplaced_or_wrong_count(const std::string & orc_Command, const std::vector<std::string> & orc_Operands)
{
   const std::string c_Option = m_option_of(orc_Command);
   // For show and create, options after the first operand stop option parsing and become operands.
   // For example, "show IMG --json" gives the operands {IMG, --json}: the count is 2 and --json is
   // found at index 1, so the message names the misplaced option instead of the count. The search
   // starts at the second operand because the first one preceded any options.
   if (!c_Option.empty() && (orc_Operands.size() > 1U) &&
       (std::find(orc_Operands.begin() + 1, orc_Operands.end(), c_Option) != orc_Operands.end()))
   {
      static std::string c_Text;
      c_Text = orc_Command + ": " + c_Option + " goes before the operands";
      return m_usage_error(c_Text.c_str());
   }
   return m_usage_error("wrong number of arguments");
}

// Returns an error text, or null.
const char * m_parse_args(const std::string & orc_Command, const int osn_Argc, char ** const oppcn_Argv,
                          T_Args & orc_Args)
{
   // argv[1] is the command, which main has already checked, so options begin at index 2.
   int sn_Arg = 2;
   for (; sn_Arg < osn_Argc; ++sn_Arg)
   {
      if (!m_is_option(oppcn_Argv[sn_Arg]))
      {
         // For commands other than write and reseal, the first operand ends option parsing, and
         // the second loop takes everything after it as operands.
         if (!m_options_anywhere(orc_Command))
         {
            break;
         }
         orc_Args.c_Operands.emplace_back(oppcn_Argv[sn_Arg]);
         continue;
      }
      const std::string c_Option = oppcn_Argv[sn_Arg];
      // Everything after "--" is an operand, even text starting with '-', which is how a name
      // beginning with '-' can be passed.
      if (c_Option == "--")
      {
         ++sn_Arg;
         break;
      }
      if ((c_Option == "--json") && ((orc_Command == "show") || (orc_Command == "diff")))
      {
         orc_Args.q_Json = true;
      }
      else if ((c_Option == "--image") && (orc_Command == "get") && ((sn_Arg + 1) < osn_Argc) &&
               (oppcn_Argv[sn_Arg + 1][0] != '\0') && orc_Args.c_Live.c_Image.empty())
      {
         ++sn_Arg;
         orc_Args.c_Live.c_Image = oppcn_Argv[sn_Arg];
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
      else if (orc_Command == "write")
      {
         bool q_TookNext = false;
         // Null at the end of the arguments, which m_parse_write_option treats as a missing file.
         const char * const pcn_Next = ((sn_Arg + 1) < osn_Argc) ? oppcn_Argv[sn_Arg + 1] : nullptr;
         if (!m_parse_write_option(c_Option, pcn_Next, q_TookNext, orc_Args.c_Live))
         {
            return "write: unknown option, missing file or more than one source";
         }
         // Skips the file name the source option consumed.
         sn_Arg += q_TookNext ? 1 : 0;
      }
      else if ((orc_Command == "reseal") && ((c_Option == "--dry-run") || (c_Option == "--identity")))
      {
         ((c_Option == "--dry-run") ? orc_Args.c_Live.q_DryRun : orc_Args.c_Live.q_Identity) = true;
      }
      else
      {
         return m_unknown_option(c_Option);
      }
   }
   for (; sn_Arg < osn_Argc; ++sn_Arg)
   {
      orc_Args.c_Operands.emplace_back(oppcn_Argv[sn_Arg]);
   }
   return nullptr;
}

int m_run(T_EepAccess & ort_Access, const std::string & orc_Command, const T_Args & orc_Args)
{
   const std::vector<std::string> & rc_Ops = orc_Args.c_Operands;
   // With no operand, show and check work on the controller's EEPROM; with one, including "-",
   // they work on that image.
   if (((orc_Command == "show") || (orc_Command == "check")) && (rc_Ops.size() <= 1U))
   {
      if (rc_Ops.empty())
      {
         return (orc_Command == "show") ? m_cmd_live_show(ort_Access, orc_Args.q_Json) : m_cmd_live_check(ort_Access);
      }
      return (orc_Command == "show") ? m_cmd_show(ort_Access, rc_Ops[0], orc_Args.q_Json)
                                     : m_cmd_check(ort_Access, rc_Ops[0]);
   }
   if ((orc_Command == "read") && (rc_Ops.size() == 1U))
   {
      return m_cmd_backup(ort_Access, rc_Ops[0]);
   }
   // Only no operand, "eeprom" or "lock" is accepted. Any other word, or two operands, falls
   // through to "wrong number of arguments".
   if ((orc_Command == "where") && ((rc_Ops.empty()) || (rc_Ops[0] == "eeprom") || (rc_Ops[0] == "lock")) &&
       (rc_Ops.size() <= 1U))
   {
      return m_cmd_where(rc_Ops.empty() ? std::string() : rc_Ops[0]);
   }
   // Checked before the write dispatch, so --fresh with --image is refused whatever else is given.
   if ((orc_Command == "write") && orc_Args.c_Live.q_Fresh && !orc_Args.c_Live.c_Image.empty())
   {
      return m_usage_error("write: --fresh starts from a description, not an image");
   }
   // The operands become the assignments. A bare "write" with no operand, no source and no --fresh
   // has nothing to do and ends as a wrong count.
   if ((orc_Command == "write") && (!rc_Ops.empty() || !orc_Args.c_Live.c_Image.empty() ||
                                    !orc_Args.c_Live.c_Description.empty() || orc_Args.c_Live.q_Fresh))
   {
      T_LiveSource c_Live = orc_Args.c_Live;
      c_Live.c_Assignments = rc_Ops;
      return m_cmd_live_write(ort_Access, c_Live);
   }
   if ((orc_Command == "reseal") && !rc_Ops.empty())
   {
      return m_cmd_reseal(ort_Access, rc_Ops, orc_Args.c_Live.q_DryRun, orc_Args.c_Live.q_Identity);
   }
   if ((orc_Command == "diff") && (!rc_Ops.empty()) && (rc_Ops.size() <= 2U))
   {
      return m_cmd_diff(rc_Ops, orc_Args.q_Json);
   }
   // An empty c_Image makes get read the controller's EEPROM.
   if ((orc_Command == "get") && !rc_Ops.empty())
   {
      return m_cmd_get(orc_Args.c_Live.c_Image, rc_Ops);
   }
   if ((orc_Command == "create") && (rc_Ops.size() == 2U))
   {
      return m_cmd_create(ort_Access, rc_Ops[0], rc_Ops[1], orc_Args.u32_Size);
   }
   // The image comes first, followed by at least one FIELD=VALUE.
   if ((orc_Command == "set") && (rc_Ops.size() >= 2U))
   {
      return m_cmd_set(ort_Access, rc_Ops[0], std::vector<std::string>(rc_Ops.begin() + 1, rc_Ops.end()),
                       orc_Args.q_KeepCrc);
   }
   // Every combination not matched above, including a known command with the wrong operand count,
   // ends here with exit status 2.
   return m_misplaced_or_wrong_count(orc_Command, rc_Ops);
}
}  // namespace

int main(const int osn_Argc, char ** const oppcn_Argv)
{
   // Returns flags telling which standard descriptors had to be opened, or the failure value,
   // which is treated as bad input.
   const uint32_t u32_Closed = m_open_standard_descriptors();
   if (u32_Closed == gu32_StdDescriptorsFailed)
   {
      return IMG_EXIT_BAD_INPUT;
   }
   // Past a file-size limit a write fails (EFBIG) and is reported, and the
   // temporary file removed, whatever disposition the caller left.
   (void)std::signal(SIGXFSZ, SIG_IGN);
   // The program's one access: the image the commands work on, its lists'
   // RAM images and the messages' way out.
   std::vector<uint8_t> c_Image;
   T_EepAccess t_Access;
   t_Access.pc_Image = &c_Image;
   t_Access.t_ModelMessages.pr_Line = &m_to_stderr;
   // Bound before any command runs, so every command uses c_Image and m_to_stderr through this
   // access. c_Image is local to main, so it outlives every command.
   m_image_bind(t_Access);
   // Commands that report on standard output do nothing when it is closed.
   const bool q_Reports = (osn_Argc < 3) || (std::strcmp(oppcn_Argv[1], "show") == 0) ||
                          (std::strcmp(oppcn_Argv[1], "check") == 0) || (std::strcmp(oppcn_Argv[1], "write") == 0) ||
                          (std::strcmp(oppcn_Argv[1], "reseal") == 0) || (std::strcmp(oppcn_Argv[1], "where") == 0) ||
                          (std::strcmp(oppcn_Argv[1], "diff") == 0) || (std::strcmp(oppcn_Argv[1], "get") == 0);
   // create, set and read are left out of q_Reports and still run when standard output was closed.
   // Fewer than three arguments, such as a bare "show" or "--help", also count as reporting, so
   // the closed-output check comes before help and the usage checks.
   if (((u32_Closed & gu32_StdoutWasClosed) != 0U) && q_Reports)
   {
      (void)std::fputs("zel_eep_image: standard output is closed\n", stderr);
      return IMG_EXIT_BAD_INPUT;
   }
   // Help is given only as the sole argument; "show --help" reaches m_parse_args and is reported
   // as an unknown option.
   if ((osn_Argc == 2) && ((std::strcmp(oppcn_Argv[1], "-h") == 0) || (std::strcmp(oppcn_Argv[1], "--help") == 0)))
   {
      (void)std::fputs(mpcn_Usage, stdout);
      // Flushing and checking the stream here turns a full disk or a closed pipe into exit status
      // 2 instead of a silent success.
      if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
      {
         (void)std::fputs("zel_eep_image: standard output: write error\n", stderr);
         return IMG_EXIT_BAD_INPUT;
      }
      return IMG_EXIT_OK;
   }
   if (osn_Argc < 2)
   {
      return m_usage_error("no command");
   }
   const std::string c_Command = oppcn_Argv[1];
   // The command is checked before parsing, so an unknown command is not reported through option
   // errors.
   if ((c_Command != "show") && (c_Command != "check") && (c_Command != "create") && (c_Command != "set") &&
       (c_Command != "read") && (c_Command != "write") && (c_Command != "reseal") && (c_Command != "where") &&
       (c_Command != "diff") && (c_Command != "get"))
   {
      return m_usage_error("unknown command");
   }
   T_Args c_Args;
   const char * const pcn_Error = m_parse_args(c_Command, osn_Argc, oppcn_Argv, c_Args);
   if (pcn_Error != nullptr)
   {
      // A parse error ends as a usage error with exit status 2, and no command runs.
      return m_usage_error(pcn_Error);
   }
   return m_run(t_Access, c_Command, c_Args);
}

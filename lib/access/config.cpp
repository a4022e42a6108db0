// Configuration file: lines of a key, "=" and a value. Blanks around key,
// "=" and value are ignored; a line that does not begin with the key is
// skipped; the first line that begins with it decides. A line is read
// whole, however long. ZEL_EEP_CONF names another file for one call (tests,
// copied images), so /etc stays untouched.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "iv_target.h"
#include "zel_types.h"

namespace
{
bool m_is_trailing_blank(const char ocn_Char)
{
   return (ocn_Char == ' ') || (ocn_Char == '\t') || (ocn_Char == '\n') || (ocn_Char == '\r');
}

bool m_is_blank(const int osn_Char)
{
   return (osn_Char == ' ') || (osn_Char == '\t');
}

// The file's characters, at most gu32_ConfMaxBytes of them: a file that
// grows while it is read still ends. Read from the descriptor in blocks
// into a buffer of its own: no stream, no heap, a character costs no call.
struct T_Reader
{
   int sn_File;
   uint32_t u32_Read;
   uint32_t u32_Next;
   uint32_t u32_Filled;
   bool q_End;
   char acn_Block[4096];
};

int m_next(T_Reader & ort_Reader)
{
   if (ort_Reader.u32_Read >= gu32_ConfMaxBytes)
   {
      return EOF;
   }
   if (ort_Reader.u32_Next == ort_Reader.u32_Filled)
   {
      ssize_t sx_Read = -1;
      do
      {
         sx_Read = ort_Reader.q_End ? 0 : read(ort_Reader.sn_File, ort_Reader.acn_Block, sizeof(ort_Reader.acn_Block));
      } while ((sx_Read < 0) && (errno == EINTR));
      if (sx_Read <= 0)
      {
         ort_Reader.q_End = true;  // the end, or an error: nothing more is read
         return EOF;
      }
      ort_Reader.u32_Next = 0U;
      ort_Reader.u32_Filled = static_cast<uint32_t>(sx_Read);
   }
   ++ort_Reader.u32_Read;
   return static_cast<unsigned char>(ort_Reader.acn_Block[ort_Reader.u32_Next++]);
}

enum class E_Line
{
   eOTHER,     // does not begin with the key
   eSYNTAX,    // the key without "="
   eTOO_LONG,  // a value that does not fit
   eVALUE,     // the key's value, copied
   eEND        // no more lines
};

// The first character after blanks.
int m_skip_blanks(T_Reader & ort_Reader)
{
   int sn_Char = m_next(ort_Reader);
   while (m_is_blank(sn_Char))
   {
      sn_Char = m_next(ort_Reader);
   }
   return sn_Char;
}

// Reads on to the line's end; the character read last is passed in.
void m_skip_line(T_Reader & ort_Reader, int osn_Char)
{
   while ((osn_Char != '\n') && (osn_Char != EOF))
   {
      osn_Char = m_next(ort_Reader);
   }
}

// The value up to the line's end without its trailing blanks and line end,
// terminated; false when it does
// not fit. Blanks inside the value are kept.
bool m_read_value(T_Reader & ort_Reader, int osn_Char, char (&oracn_Value)[gu32_ConfValueSize])
{
   uint32_t u32_Used = 0U;    // characters stored
   uint32_t u32_Length = 0U;  // up to the last one that is not a blank
   bool q_Fits = true;
   bool q_Ended = false;  // a NUL ends the text, as it ends a C string
   for (; (osn_Char != '\n') && (osn_Char != EOF); osn_Char = m_next(ort_Reader))
   {
      const char cn_Char = static_cast<char>(osn_Char);
      const bool q_Blank = m_is_trailing_blank(cn_Char);
      q_Ended = q_Ended || (cn_Char == '\0');
      if (q_Ended)
      {
         continue;
      }
      if (u32_Used < (gu32_ConfValueSize - 1U))
      {
         oracn_Value[u32_Used] = cn_Char;
         ++u32_Used;
         u32_Length = q_Blank ? u32_Length : u32_Used;
      }
      else if (!q_Blank)
      {
         q_Fits = false;  // read on to the line's end all the same
      }
   }
   oracn_Value[u32_Length] = '\0';
   return q_Fits;
}

// Reads one whole line, however long: a line is a line, so that no part of
// a long one is ever taken for a line of its own.
E_Line m_read_line(T_Reader & ort_Reader, const char * const opcn_Key, char * const opcn_Destination)
{
   int sn_Char = m_skip_blanks(ort_Reader);
   if (sn_Char == EOF)
   {
      return E_Line::eEND;
   }
   for (const char * pcn_Key = opcn_Key; *pcn_Key != '\0'; ++pcn_Key)
   {
      if (sn_Char != static_cast<unsigned char>(*pcn_Key))
      {
         m_skip_line(ort_Reader, sn_Char);
         return E_Line::eOTHER;
      }
      sn_Char = m_next(ort_Reader);
   }
   if (m_is_blank(sn_Char))
   {
      sn_Char = m_skip_blanks(ort_Reader);
   }
   if (sn_Char != '=')
   {
      return E_Line::eSYNTAX;
   }
   // The destination is changed only when the value is taken.
   char acn_Value[gu32_ConfValueSize];
   if (!m_read_value(ort_Reader, m_skip_blanks(ort_Reader), acn_Value))
   {
      return E_Line::eTOO_LONG;
   }
   (void)std::strncpy(opcn_Destination, acn_Value, gu32_ConfValueSize);
   return E_Line::eVALUE;
}
}  // namespace

char * m_str_trim(char * const opcn_Text)
{
   if (opcn_Text[0] == '\0')
   {
      return opcn_Text;
   }
   for (size_t x_Index = std::strlen(opcn_Text); x_Index > 0U; --x_Index)
   {
      if (!m_is_trailing_blank(opcn_Text[x_Index - 1U]))
      {
         break;
      }
      opcn_Text[x_Index - 1U] = '\0';
   }
   char * pcn_Start = opcn_Text;
   while ((*pcn_Start == ' ') || (*pcn_Start == '\t'))
   {
      ++pcn_Start;
   }
   return pcn_Start;
}

const char * m_conf_path()
{
   // secure_getenv: a set-user-ID copy of the tool never takes the path from
   // its caller.
   const char * const pcn_Path = secure_getenv("ZEL_EEP_CONF");
   return ((pcn_Path != nullptr) && (pcn_Path[0] != '\0')) ? pcn_Path : gacn_ConfPath;
}

int32_t m_get_config_entry(const T_MessageSink & orc_Sink, const char * const opcn_Key, char * const opcn_Destination,
                           const char * const opcn_Conf)
{
   const char * const pcn_ConfPath = (opcn_Conf != nullptr) ? opcn_Conf : m_conf_path();
   // Never blocks in the open (a FIFO); only a regular file of a sane size
   // is read, so that a device such as /dev/zero is refused at once.
   const int sn_File = zel_iv_above_std(open(pcn_ConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
   if (sn_File < 0)
   {
      m_tool_message(orc_Sink, "error: could not open config file ", pcn_ConfPath);
      return C_CONFIG;
   }
   struct stat t_Status = {};
   const bool q_Regular = (fstat(sn_File, &t_Status) == 0) && S_ISREG(t_Status.st_mode);
   if (!q_Regular || (t_Status.st_size > static_cast<off_t>(gu32_ConfMaxBytes)))
   {
      (void)close(sn_File);
      if (!q_Regular)
      {
         m_tool_message(orc_Sink, "error: config file ", pcn_ConfPath, " is not a regular file");
      }
      else
      {
         char acn_Limit[32];
         (void)std::snprintf(acn_Limit, sizeof(acn_Limit), " larger than %u bytes",
                             static_cast<unsigned int>(gu32_ConfMaxBytes));
         m_tool_message(orc_Sink, "error: config file ", pcn_ConfPath, acn_Limit);
      }
      return C_CONFIG;
   }
   T_Reader t_Reader = {};
   t_Reader.sn_File = sn_File;
   E_Line e_Line = E_Line::eOTHER;
   while (e_Line == E_Line::eOTHER)
   {
      e_Line = m_read_line(t_Reader, opcn_Key, opcn_Destination);
   }
   (void)close(sn_File);
   switch (e_Line)
   {
   case E_Line::eVALUE:
      return C_NO_ERR;
   case E_Line::eSYNTAX:
      m_tool_message(orc_Sink, "error: syntax error in config file");
      break;
   case E_Line::eTOO_LONG:
      // A cut path names another file, which a write would then change.
      {
         char acn_Limit[48];
         (void)std::snprintf(acn_Limit, sizeof(acn_Limit), " in config file longer than %u characters",
                             static_cast<unsigned int>(gu32_ConfValueSize - 1U));
         m_tool_message(orc_Sink, "error: entry ", opcn_Key, acn_Limit);
      }
      break;
   default:
      m_tool_message(orc_Sink, "error: entry ", opcn_Key, " not found in config file");
      break;
   }
   return C_CONFIG;
}

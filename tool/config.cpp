// Configuration file: lines of a key, "=" and a value. Blanks around key,
// "=" and value are ignored; a line that does not begin with the key is
// skipped; the first line that begins with it decides. ZEL_EEP_CONF names
// another file for one call (tests, copied images), so /etc stays untouched.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool.h"
#include "zel_types.h"

namespace
{
bool m_is_trailing_blank(const char ocn_Char)
{
   return (ocn_Char == ' ') || (ocn_Char == '\t') || (ocn_Char == '\n') || (ocn_Char == '\r');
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

int32_t m_get_config_entry(const char * const opcn_Key, char * const opcn_Destination)
{
   const char * const pcn_ConfPath = m_conf_path();
   std::FILE * const pt_File = std::fopen(pcn_ConfPath, "r");
   if (pt_File == nullptr)
   {
      std::printf("error: could not open config file %s\n", pcn_ConfPath);
      return C_CONFIG;
   }
   const size_t x_KeyLength = std::strlen(opcn_Key);
   char acn_Line[512];
   int32_t s32_Return = C_CONFIG;
   bool q_Found = false;

   // A line longer than the buffer is read in pieces, each taken as a line.
   while (!q_Found && (std::fgets(acn_Line, static_cast<int>(sizeof(acn_Line)), pt_File) != nullptr))
   {
      char * const pcn_Line = m_str_trim(acn_Line);
      if (std::strncmp(pcn_Line, opcn_Key, x_KeyLength) != 0)
      {
         continue;
      }
      q_Found = true;
      char * const pcn_Rest = m_str_trim(pcn_Line + x_KeyLength);
      const char * const pcn_Value = m_str_trim(pcn_Rest + 1);
      if (pcn_Rest[0] != '=')
      {
         std::printf("error: syntax error in config file\n");
      }
      else if (std::strlen(pcn_Value) >= gu32_ConfValueSize)
      {
         // A cut path names another file, which a write would then change.
         std::printf("error: entry %s in config file longer than %u characters\n", opcn_Key,
                     static_cast<unsigned int>(gu32_ConfValueSize - 1U));
      }
      else
      {
         (void)std::strncpy(opcn_Destination, pcn_Value, gu32_ConfValueSize);
         s32_Return = C_NO_ERR;
      }
   }
   if (!q_Found)
   {
      std::printf("error: entry %s not found in config file\n", opcn_Key);
   }
   (void)std::fclose(pt_File);
   return s32_Return;
}

// Configuration file: lines of a key, "=" and a value. Blanks around key,
// "=" and value are ignored; a line that does not begin with the key is
// skipped; the first line that begins with it decides.
#include <cstdio>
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

int32_t m_get_config_entry(const char * const opcn_Key, char * const opcn_Destination)
{
   std::FILE * const pt_File = std::fopen(gacn_ConfPath, "r");
   if (pt_File == nullptr)
   {
      std::printf("error: could not open config file %s\n", gacn_ConfPath);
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
      if (pcn_Rest[0] != '=')
      {
         std::printf("error: syntax error in config file\n");
      }
      else
      {
         (void)std::strncpy(opcn_Destination, m_str_trim(pcn_Rest + 1), 255U);
         opcn_Destination[255] = '\0';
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

// Reads a JSON document without exceptions: the parser reports a syntax
// error through the SAX handler, which keeps it for one line on standard
// error naming the byte position, line and column.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image.h"

namespace
{
using T_Json = nlohmann::ordered_json;

class C_DomReader : public nlohmann::detail::json_sax_dom_parser<T_Json>
{
 public:
   explicit C_DomReader(T_Json & orc_Result) : nlohmann::detail::json_sax_dom_parser<T_Json>(orc_Result, false)
   {
   }

   // Hides the base's handler: sax_parse calls the handler type it is given.
   bool parse_error(const std::size_t ox_Position, const std::string & orc_LastToken,
                    const nlohmann::detail::exception & orc_Error)
   {
      (void)orc_LastToken;
      mx_Position = ox_Position;
      mc_Message = orc_Error.what();
      // The library's own tag says nothing to the reader.
      const size_t x_Tag = mc_Message.find("] ");
      if ((mc_Message.rfind("[json.exception.", 0U) == 0U) && (x_Tag != std::string::npos))
      {
         mc_Message.erase(0U, x_Tag + 2U);
      }
      return false;
   }

   std::size_t position() const
   {
      return mx_Position;
   }
   const std::string & message() const
   {
      return mc_Message;
   }

 private:
   std::size_t mx_Position = 0U;
   std::string mc_Message;
};

bool m_read_text(const std::string & orc_Path, std::string & orc_Text)
{
   std::FILE * const pt_File = (orc_Path == "-") ? stdin : std::fopen(orc_Path.c_str(), "rb");
   if (pt_File == nullptr)
   {
      m_error(orc_Path, std::strerror(errno));
      return false;
   }
   char acn_Buffer[4096];
   size_t x_Got = 0U;
   while ((x_Got = std::fread(acn_Buffer, 1U, sizeof(acn_Buffer), pt_File)) > 0U)
   {
      orc_Text.append(acn_Buffer, x_Got);
   }
   const bool q_Failed = (std::ferror(pt_File) != 0);
   const int sn_Errno = errno;
   if (pt_File != stdin)
   {
      (void)std::fclose(pt_File);
   }
   if (q_Failed)
   {
      m_error(orc_Path, std::strerror(sn_Errno));
      return false;
   }
   return true;
}
}  // namespace

bool m_read_json(const std::string & orc_Path, T_Json & orc_Document)
{
   std::string c_Text;
   if (!m_read_text(orc_Path, c_Text))
   {
      return false;
   }
   C_DomReader c_Reader(orc_Document);
   if (!T_Json::sax_parse(c_Text, &c_Reader))
   {
      m_error(orc_Path, "byte " + std::to_string(c_Reader.position()) + ": " + c_Reader.message());
      return false;
   }
   return true;
}

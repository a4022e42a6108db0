// Reads a JSON description strictly and in bounded time and memory: the
// text is read up to a size limit, and the document is built by a SAX
// handler of our own that refuses a key given twice in one object and
// nesting beyond a depth limit, and keeps an object's keys in a hash set
// (the ordered object looks keys up one by one). The parser itself refuses
// malformed JSON and invalid UTF-8, overlong forms and surrogates included.
// Every refusal is one line on standard error naming the byte position.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <new>
#include <unistd.h>
#include <unordered_set>

#include "model.h"

namespace
{
using T_Json = nlohmann::ordered_json;

// The parser's error id for a number beyond the fraction's range.
constexpr int msn_NumberOverflow = 406;

// Walks the text for the parser and counts the bytes it took: the handler's
// callbacks carry no position, and when one of them is called the last byte
// taken is the key's closing quote or the bracket that opens a level.
class C_CountingIterator
{
 public:
   using iterator_category = std::input_iterator_tag;
   using value_type = char;
   using difference_type = std::ptrdiff_t;
   using pointer = const char *;
   using reference = const char &;

   C_CountingIterator(const char * const opcn_Byte, std::size_t * const opx_Taken)
       : mpcn_Byte(opcn_Byte), mpx_Taken(opx_Taken)
   {
   }
   reference operator*() const
   {
      return *mpcn_Byte;
   }
   C_CountingIterator & operator++()
   {
      ++mpcn_Byte;
      ++*mpx_Taken;
      return *this;
   }
   bool operator==(const C_CountingIterator & orc_Other) const
   {
      return mpcn_Byte == orc_Other.mpcn_Byte;
   }
   bool operator!=(const C_CountingIterator & orc_Other) const
   {
      return mpcn_Byte != orc_Other.mpcn_Byte;
   }

 private:
   const char * mpcn_Byte;
   std::size_t * mpx_Taken;
};

class C_DescriptionReader
{
 public:
   C_DescriptionReader(T_Json & orc_Root, const std::size_t & orx_Taken) : mrc_Root(orc_Root), mrx_Taken(orx_Taken)
   {
   }

   bool null()
   {
      (void)m_put(T_Json(nullptr));
      return true;
   }
   bool boolean(const bool oq_Value)
   {
      (void)m_put(T_Json(oq_Value));
      return true;
   }
   bool number_integer(const T_Json::number_integer_t os64_Value)
   {
      (void)m_put(T_Json(os64_Value));
      return true;
   }
   bool number_unsigned(const T_Json::number_unsigned_t ou64_Value)
   {
      (void)m_put(T_Json(ou64_Value));
      return true;
   }
   // The parser hands on an integer beyond 64 bits as a fraction. It stays
   // an integer here, the nearest 64-bit one, which no field's range holds,
   // so that it reads as out of range rather than as not an integer.
   bool number_float(const T_Json::number_float_t of64_Value, const std::string & orc_Text)
   {
      if (orc_Text.find_first_of(".eE") != std::string::npos)
      {
         (void)m_put(T_Json(of64_Value));
      }
      else if (orc_Text[0] == '-')
      {
         (void)m_put(T_Json(std::numeric_limits<T_Json::number_integer_t>::min()));
      }
      else
      {
         (void)m_put(T_Json(std::numeric_limits<T_Json::number_unsigned_t>::max()));
      }
      return true;
   }
   bool string(std::string & orc_Value)
   {
      (void)m_put(T_Json(std::move(orc_Value)));
      return true;
   }
   bool binary(T_Json::binary_t & orc_Value)
   {
      (void)orc_Value;  // JSON text has none
      return false;
   }
   bool start_object(const std::size_t ox_Elements)
   {
      (void)ox_Elements;
      if (!m_open(T_Json::object()))
      {
         return false;
      }
      mc_Keys.emplace_back();
      return true;
   }
   bool key(std::string & orc_Key)
   {
      if (!mc_Keys.back().insert(orc_Key).second)
      {
         return m_refuse("duplicate key '" + orc_Key + "'");
      }
      // Appended without the ordered object's look-up: the set has shown
      // the key new.
      T_Json::object_t::Container & rc_Pairs = mc_Open.back()->get_ref<T_Json::object_t &>();
      m_make_room(rc_Pairs);
      rc_Pairs.emplace_back(std::move(orc_Key), nullptr);
      mpc_Slot = &rc_Pairs.back().second;
      return true;
   }
   bool end_object()
   {
      mc_Keys.pop_back();
      mc_Open.pop_back();
      return true;
   }
   bool start_array(const std::size_t ox_Elements)
   {
      (void)ox_Elements;
      return m_open(T_Json::array());
   }
   bool end_array()
   {
      mc_Open.pop_back();
      return true;
   }
   bool parse_error(const std::size_t ox_Position, const std::string & orc_LastToken,
                    const nlohmann::detail::exception & orc_Error)
   {
      (void)orc_LastToken;
      mx_Position = ox_Position;
      // A number too large even for a fraction: out of range, as a field
      // reports one, in one line rather than quoting every digit.
      if (orc_Error.id == msn_NumberOverflow)
      {
         mc_Message = "number out of range";
         return false;
      }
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
   // Room for one more pair, made here rather than by the vector: it would
   // copy the pairs (their keys are const) and destroy the copied-from
   // values, which allocates (see m_free_json). Here the values are swapped
   // over, and back when memory runs out on the way.
   static void m_make_room(T_Json::object_t::Container & orc_Pairs)
   {
      if (orc_Pairs.size() < orc_Pairs.capacity())
      {
         return;
      }
      T_Json::object_t::Container c_Larger;
      size_t x_Moved = 0U;
      try
      {
         c_Larger.reserve((orc_Pairs.capacity() * 2U) + 1U);
         for (; x_Moved < orc_Pairs.size(); ++x_Moved)
         {
            c_Larger.emplace_back(orc_Pairs[x_Moved].first, nullptr);
            c_Larger.back().second.swap(orc_Pairs[x_Moved].second);
         }
      }
      catch (const std::bad_alloc &)
      {
         for (size_t x_Back = 0U; x_Back < x_Moved; ++x_Back)
         {
            c_Larger[x_Back].second.swap(orc_Pairs[x_Back].second);
         }
         throw;
      }
      orc_Pairs.swap(c_Larger);
   }

   // Places a value where the open array or the last key wants it.
   T_Json * m_put(T_Json && orc_Value)
   {
      if (mc_Open.empty())
      {
         mrc_Root = std::move(orc_Value);
         return &mrc_Root;
      }
      if (mc_Open.back()->is_array())
      {
         T_Json::array_t & rc_Array = mc_Open.back()->get_ref<T_Json::array_t &>();
         rc_Array.emplace_back(std::move(orc_Value));
         return &rc_Array.back();
      }
      *mpc_Slot = std::move(orc_Value);
      return mpc_Slot;
   }

   bool m_open(T_Json && orc_Container)
   {
      if (mc_Open.size() >= IMG_MAX_DESCRIPTION_DEPTH)
      {
         return m_refuse("nested deeper than " + std::to_string(IMG_MAX_DESCRIPTION_DEPTH) + " levels");
      }
      mc_Open.push_back(m_put(std::move(orc_Container)));
      return true;
   }

   bool m_refuse(const std::string & orc_Message)
   {
      mx_Position = mrx_Taken;
      mc_Message = orc_Message;
      return false;
   }

   T_Json & mrc_Root;
   const std::size_t & mrx_Taken;
   // The open arrays and objects, outermost first; they stay in place while
   // open, as only the innermost grows.
   std::vector<T_Json *> mc_Open;
   std::vector<std::unordered_set<std::string>> mc_Keys;  // of each open object
   T_Json * mpc_Slot = nullptr;                           // the last key's value
   std::size_t mx_Position = 0U;
   std::string mc_Message;
};

// Reads the open file to its end or one byte past the limit. False with
// errno.
bool m_read_to_limit(const int osn_File, std::string & orc_Text)
{
   char acn_Buffer[4096];
   while (orc_Text.size() <= IMG_MAX_DESCRIPTION_BYTES)
   {
      const ssize_t sx_Got = read(osn_File, acn_Buffer, sizeof(acn_Buffer));
      if (sx_Got == 0)
      {
         return true;
      }
      if ((sx_Got < 0) && (errno != EINTR))
      {
         return false;
      }
      orc_Text.append(acn_Buffer, (sx_Got > 0) ? static_cast<size_t>(sx_Got) : 0U);
   }
   return true;
}

// The whole text, or false after one error line; reading stops one byte
// past the limit, so an endless input is refused as soon. A file is opened
// without blocking and must be a regular one: a FIFO named as a description
// is refused at once rather than waited on.
}  // namespace

bool m_read_text(T_EepAccess & ort_Access, const std::string & orc_Path, std::string & orc_Text)
{
   const int sn_File = m_open_input(ort_Access, orc_Path);
   if (sn_File < 0)
   {
      return false;
   }
   bool q_Read = m_read_to_limit(sn_File, orc_Text);
   if (!q_Read)
   {
      m_error(ort_Access, orc_Path, std::strerror(errno));
   }
   m_close_input(sn_File);
   if (q_Read && (orc_Text.size() > IMG_MAX_DESCRIPTION_BYTES))
   {
      m_error(ort_Access, orc_Path, "longer than " + std::to_string(IMG_MAX_DESCRIPTION_BYTES) + " bytes");
      return false;
   }
   return q_Read;
}

bool m_read_json(T_EepAccess & ort_Access, const std::string & orc_Path, T_Json & orc_Document)
{
   std::string c_Text;
   return m_read_text(ort_Access, orc_Path, c_Text) && m_parse_json(ort_Access, orc_Path, c_Text, orc_Document);
}

void m_free_json(T_Json & orc_Document) noexcept
{
   // As deep as a description may nest, which the parse bounds.
   if (orc_Document.is_object() || orc_Document.is_array())
   {
      for (T_Json & rc_Child : orc_Document)
      {
         m_free_json(rc_Child);
      }
      orc_Document.clear();
   }
}

bool m_parse_json(T_EepAccess & ort_Access, const std::string & orc_Name, const std::string & orc_Text,
                  T_Json & orc_Document)
{
   if (orc_Text.size() > IMG_MAX_DESCRIPTION_BYTES)
   {
      m_error(ort_Access, orc_Name, "longer than " + std::to_string(IMG_MAX_DESCRIPTION_BYTES) + " bytes");
      return false;
   }
   const std::string & c_Text = orc_Text;
   std::size_t x_Taken = 0U;
   C_DescriptionReader c_Reader(orc_Document, x_Taken);
   const char * const pcn_Text = c_Text.data();
   if (!T_Json::sax_parse(C_CountingIterator(pcn_Text, &x_Taken),
                          C_CountingIterator(&pcn_Text[c_Text.size()], &x_Taken), &c_Reader))
   {
      m_error(ort_Access, orc_Name, "byte " + std::to_string(c_Reader.position()) + ": " + c_Reader.message());
      return false;
   }
   // The parser takes a NUL byte for the end of its input. JSON has no
   // place for one, so text after a value that the parser took whole can
   // only hide behind it: the description is read to its size.
   const void * const pv_Nul = std::memchr(pcn_Text, '\0', c_Text.size());
   if (pv_Nul != nullptr)
   {
      const std::size_t x_Byte = static_cast<std::size_t>(static_cast<const char *>(pv_Nul) - pcn_Text) + 1U;
      m_error(ort_Access, orc_Name,
              "byte " + std::to_string(x_Byte) + ": a NUL byte after the value; expected end of input");
      return false;
   }
   return true;
}

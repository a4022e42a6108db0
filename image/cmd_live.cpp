// The commands on the controller's own EEPROM: show, check, where, read,
// write and reseal, all through the library's public interface (zel_eep.h),
// as any program on the controller would use it. Its messages are this
// program's error lines, on standard error after its name; standard output
// holds only shows, paths and changes.
#include <cstdio>
#include <cstring>

#include "image.h"
#include "zel_eep.h"

namespace
{
// The handle, closed whatever happens.
class C_Unit
{
 public:
   C_Unit() = default;
   ~C_Unit()
   {
      zel_eep_close(mpt_Handle);
   }
   C_Unit(const C_Unit &) = delete;
   C_Unit & operator=(const C_Unit &) = delete;

   // Opens the configured EEPROM into this handle; says what the library
   // did first (a protection an interrupted write left lifted restored).
   int open()
   {
      const int sn_Return = zel_eep_open(&mpt_Handle, nullptr);
      m_use_tool_words(mpt_Handle);
      if (sn_Return == ZEL_EEP_OK)
      {
         m_print_message(mpt_Handle);
      }
      return sn_Return;
   }
   zel_eep * handle() const
   {
      return mpt_Handle;
   }

 private:
   zel_eep * mpt_Handle = nullptr;
};

}  // namespace

// The library's message, line by line.
void m_print_message(const zel_eep * const opt_Handle)
{
   const char * pcn_Line = zel_eep_message(opt_Handle);
   while (*pcn_Line != '\0')
   {
      const char * const pcn_End = std::strchr(pcn_Line, '\n');
      const int sn_Length =
         (pcn_End != nullptr) ? static_cast<int>(pcn_End - pcn_Line) : static_cast<int>(std::strlen(pcn_Line));
      (void)std::fprintf(stderr, "zel_eep_image: %.*s\n", sn_Length, pcn_Line);
      pcn_Line = (pcn_End != nullptr) ? (pcn_End + 1) : (pcn_Line + sn_Length);
   }
}

int m_live_failed(const zel_eep * const opt_Handle, const int osn_Error)
{
   m_print_message(opt_Handle);
   return ((osn_Error == ZEL_EEP_E_INPUT) || (osn_Error == ZEL_EEP_E_IDENTITY) || (osn_Error == ZEL_EEP_E_DAMAGED))
             ? IMG_EXIT_BAD_INPUT
             : IMG_EXIT_DEVICE;
}

namespace
{
// The unit opened and read, its snapshot in the model's image; the exit status of a
// failure, or IMG_EXIT_OK.
int m_read_unit(T_EepAccess & ort_Access, C_Unit & orc_Unit)
{
   int sn_Return = orc_Unit.open();
   if (sn_Return == ZEL_EEP_OK)
   {
      sn_Return = zel_eep_read(orc_Unit.handle());
   }
   if (sn_Return != ZEL_EEP_OK)
   {
      return m_live_failed(orc_Unit.handle(), sn_Return);
   }
   m_model_image(ort_Access).assign(IMG_MAX_SIZE, 0U);
   const int sn_Size =
      zel_eep_snapshot(orc_Unit.handle(), m_model_image(ort_Access).data(), m_model_image(ort_Access).size());
   m_model_image(ort_Access).resize((sn_Size > 0) ? static_cast<size_t>(sn_Size) : 0U);
   m_image_bind(ort_Access);
   return IMG_EXIT_OK;
}

int m_finish_output(T_EepAccess & ort_Access, const int osn_Failed)
{
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      m_error(ort_Access, "standard output", "write error");
      return osn_Failed;
   }
   return IMG_EXIT_OK;
}

}  // namespace

void m_print_changes(const zel_eep * const opt_Handle)
{
   const int sn_Count = zel_eep_change_count(opt_Handle);
   for (int sn_Change = 0; sn_Change < sn_Count; ++sn_Change)
   {
      const char * pcn_Field = "";
      const char * pcn_Old = "";
      const char * pcn_New = "";
      (void)zel_eep_change(opt_Handle, static_cast<size_t>(sn_Change), &pcn_Field, &pcn_Old, &pcn_New);
      std::printf("%s: %s -> %s\n", pcn_Field, pcn_Old, pcn_New);
   }
}

namespace
{
// write's source read and checked before the unit is touched: the
// description's text, or the image's bytes.
bool m_read_source(T_EepAccess & ort_Access, const T_LiveSource & orc_Source, std::string & orc_Text,
                   std::vector<uint8_t> & orc_Image)
{
   if (!orc_Source.c_Description.empty())
   {
      nlohmann::ordered_json c_Document;
      return m_read_text(ort_Access, orc_Source.c_Description, orc_Text) &&
             m_parse_json(ort_Access, orc_Source.c_Description, orc_Text, c_Document);
   }
   if (orc_Source.c_Image.empty())
   {
      return true;
   }
   if (!m_load_image(ort_Access, orc_Source.c_Image, false))
   {
      return false;
   }
   const uint32_t u32_Damaged = m_first_damaged(ort_Access, m_model_image(ort_Access));
   if (u32_Damaged < IV_LIST_COUNT)
   {
      m_error(ort_Access, orc_Source.c_Image + ": " + gat_ImageLists[u32_Damaged].pcn_Name,
              "checksum invalid, not written");
      return false;
   }
   orc_Image = m_model_image(ort_Access);
   return true;
}

// Stages the source on the unit's snapshot: 0 or the library's code.
int m_stage_source(T_EepAccess & ort_Access, zel_eep * const opt_Handle, const T_LiveSource & orc_Source,
                   const std::string & orc_Text, const std::vector<uint8_t> & orc_Image)
{
   int sn_Return = orc_Source.q_Fresh ? zel_eep_set_fresh(opt_Handle) : ZEL_EEP_OK;
   if ((sn_Return == ZEL_EEP_OK) && !orc_Source.c_Description.empty())
   {
      sn_Return =
         zel_eep_set_description(opt_Handle, orc_Text.data(), orc_Text.size(), orc_Source.c_Description.c_str());
   }
   if ((sn_Return == ZEL_EEP_OK) && !orc_Source.c_Image.empty())
   {
      sn_Return = zel_eep_set_image(opt_Handle, orc_Image.data(), orc_Image.size());
   }
   for (auto c_It = orc_Source.c_Assignments.begin();
        (sn_Return == ZEL_EEP_OK) && (c_It != orc_Source.c_Assignments.end()); ++c_It)
   {
      const size_t x_Equal = c_It->find('=');
      if (x_Equal == std::string::npos)
      {
         m_error(ort_Access, *c_It, "needs FIELD=VALUE");
         return ZEL_EEP_E_INPUT;
      }
      sn_Return = zel_eep_set(opt_Handle, c_It->substr(0U, x_Equal).c_str(), c_It->c_str() + x_Equal + 1U);
   }
   return sn_Return;
}
}  // namespace

int m_cmd_live_show(T_EepAccess & ort_Access, const bool oq_Json)
{
   C_Unit c_Unit;
   const int sn_Status = m_read_unit(ort_Access, c_Unit);
   return (sn_Status != IMG_EXIT_OK) ? sn_Status : m_show_loaded(ort_Access, oq_Json);
}

int m_cmd_live_check(T_EepAccess & ort_Access)
{
   C_Unit c_Unit;
   const int sn_Status = m_read_unit(ort_Access, c_Unit);
   return (sn_Status != IMG_EXIT_OK) ? sn_Status : m_check_loaded(ort_Access);
}

// where [eeprom|lock]: one path alone for a script, or both, EEPROM first.
int m_cmd_where(const std::string & orc_Which)
{
   C_Unit c_Unit;
   const int sn_Return = c_Unit.open();
   if (sn_Return != ZEL_EEP_OK)
   {
      return m_live_failed(c_Unit.handle(), sn_Return);
   }
   if (orc_Which != "lock")
   {
      std::printf("%s\n", zel_eep_path(c_Unit.handle(), ZEL_EEP_PATH_EEPROM));
   }
   if (orc_Which != "eeprom")
   {
      std::printf("%s\n", zel_eep_path(c_Unit.handle(), ZEL_EEP_PATH_LOCK));
   }
   return ((std::fflush(stdout) == 0) && (std::ferror(stdout) == 0)) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}

// read IMAGE: the whole EEPROM in one pass under the lock the tool's reads
// take, so no list is caught half-written by a writer; written as create
// writes an image file.
int m_cmd_backup(T_EepAccess & ort_Access, const std::string & orc_Image)
{
   C_Unit c_Unit;
   const int sn_Status = m_read_unit(ort_Access, c_Unit);
   if (sn_Status != IMG_EXIT_OK)
   {
      return sn_Status;
   }
   T_ImageTarget c_Target;
   if (!m_open_target(ort_Access, orc_Image, false, c_Target))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   return m_save_image(ort_Access, c_Target) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}

int m_cmd_live_write(T_EepAccess & ort_Access, const T_LiveSource & orc_Source)
{
   // Opened first: a protection an interrupted write left lifted is
   // restored whatever the input turns out to be. No snapshot: the commit
   // reads the unit once, under the lock it writes in, and checks the
   // values against it.
   C_Unit c_Unit;
   int sn_Return = c_Unit.open();
   if (sn_Return != ZEL_EEP_OK)
   {
      return m_live_failed(c_Unit.handle(), sn_Return);
   }
   std::string c_Text;
   std::vector<uint8_t> c_Image;
   if (!m_read_source(ort_Access, orc_Source, c_Text, c_Image))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   sn_Return = m_stage_source(ort_Access, c_Unit.handle(), orc_Source, c_Text, c_Image);
   if (sn_Return == ZEL_EEP_OK)
   {
      sn_Return = zel_eep_commit(c_Unit.handle(), (orc_Source.q_DryRun ? ZEL_EEP_DRY_RUN : 0U) |
                                                     (orc_Source.q_Identity ? ZEL_EEP_IDENTITY : 0U) |
                                                     (orc_Source.q_Fresh ? ZEL_EEP_FRESH : 0U));
   }
   if (sn_Return < 0)
   {
      return m_live_failed(c_Unit.handle(), sn_Return);
   }
   m_print_changes(c_Unit.handle());
   // Written is written: a report that could not be printed is the
   // device's status, not bad input.
   return m_finish_output(ort_Access, orc_Source.q_DryRun ? IMG_EXIT_BAD_INPUT : IMG_EXIT_DEVICE);
}

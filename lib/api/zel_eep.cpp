// The public C interface (include/zel_eep.h) on the access layer and the
// image model. Each handle holds its own access (the lists' RAM images, the
// EEPROM file with the descriptor of the access in progress, the lock file,
// the instance lock, the failure notes, the image the model works on, and
// the sinks that make the layers' lines the handle's message), which every
// call hands down to the model and the access layer: calls on different
// handles share nothing and run in parallel. The process's list of its
// handles' zel_eep_lock descriptors is the one thing they share; it has a
// small mutex of its own, never held while waiting.
#include "zel_eep.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "access.h"
#include "iv_target.h"
#include "model.h"
#include "zel_types.h"

struct zel_eep
{
   pid_t x_Opener = getpid();  // a forked child's copy is not this handle
   bool q_Image = false;       // an image file, not the controller's EEPROM
   bool q_Configured = false;  // the paths are known
   std::string c_Path;         // the EEPROM file or the image file
   // The lists' RAM images, the file, the lock file and the instance lock
   // that one read or commit takes and gives up after it; the image the
   // model works on through it.
   T_EepAccess t_Access;
   std::vector<uint8_t> c_Image;
   T_InstanceLock t_Held;  // zel_eep_lock's
   bool q_Locked = false;
   bool q_HaveSnapshot = false;
   std::vector<uint8_t> c_Snapshot;
   // The snapshot is the access's image as zel_eep_get put it there, and no
   // call has changed the image or the lists' RAM images since; the lists
   // decoded into the RAM images then, a bit each, and their states.
   bool q_SnapshotInImage = false;
   uint32_t u32_Decoded = 0U;
   E_ListState ae_State[IV_LIST_COUNT] = {};
   T_Staged t_Staged;
   std::vector<T_Change> c_Changes;
   std::vector<uint8_t> c_CommitBase;  // what the last commit composed on
   std::string c_Message;
   bool q_ToolWords = false;  // the image tool's handle: m_use_tool_words
   bool q_NoMemory = false;   // a message of this call was lost for want of memory
};

// The model's commit results and flags are passed on as they are.
static_assert((static_cast<int>(eCOMMIT_OK) == ZEL_EEP_OK) && (static_cast<int>(eCOMMIT_INPUT) == ZEL_EEP_E_INPUT) &&
                 (static_cast<int>(eCOMMIT_IDENTITY) == ZEL_EEP_E_IDENTITY) &&
                 (static_cast<int>(eCOMMIT_BUSY) == ZEL_EEP_E_BUSY) &&
                 (static_cast<int>(eCOMMIT_CONFIG) == ZEL_EEP_E_CONFIG) &&
                 (static_cast<int>(eCOMMIT_DEVICE) == ZEL_EEP_E_DEVICE) &&
                 (static_cast<int>(eCOMMIT_PROTECTION) == ZEL_EEP_E_PROTECTION) &&
                 (static_cast<int>(eCOMMIT_VERIFY) == ZEL_EEP_E_VERIFY) &&
                 (static_cast<int>(eCOMMIT_DAMAGED) == ZEL_EEP_E_DAMAGED),
              "the model's commit results are the public result codes");
static_assert((gu32_CommitIdentity == ZEL_EEP_IDENTITY) && (gu32_CommitDryRun == ZEL_EEP_DRY_RUN),
              "the model's commit flags are the public flags");

namespace
{
// The lines a call reports make its handle's message, one line.
void m_capture(void * const opv_Handle, const char * const opcn_Line)
{
   zel_eep & rt_Handle = *static_cast<zel_eep *>(opv_Handle);
   // Called from the access layer too, which must never be unwound: the
   // failure is kept for the call's result instead.
   try
   {
      rt_Handle.c_Message += (rt_Handle.c_Message.empty() ? "" : (rt_Handle.q_ToolWords ? "\n" : "; "));
      rt_Handle.c_Message += opcn_Line;
   }
   catch (const std::bad_alloc &)
   {
      rt_Handle.q_NoMemory = true;
   }
}

// One call on a handle: its message cleared first, and what it leaves
// after (the instance lock given up, the decoded snapshot forgotten unless
// the call kept it).
class C_Call
{
 public:
   explicit C_Call(zel_eep * const opt_Handle) : mpt_Handle(opt_Handle)
   {
      // A commit leaves the driver on the EEPROM file: the model's reads
      // and writes start on the handle's image.
      m_image_bind(opt_Handle->t_Access);
      opt_Handle->c_Message.clear();
      opt_Handle->q_NoMemory = false;
   }
   ~C_Call()
   {
      // Any call but zel_eep_get may change the image or the RAM images.
      if (!mq_KeepsDecoded)
      {
         mpt_Handle->q_SnapshotInImage = false;
      }
      m_instance_lock_release(mpt_Handle->t_Access.t_Lock);
   }
   C_Call(const C_Call &) = delete;
   C_Call & operator=(const C_Call &) = delete;

   // The handle's access, which the call hands down to the layers.
   T_EepAccess & m_access() const
   {
      return mpt_Handle->t_Access;
   }
   // A failure the layers did not put in words.
   int m_fail(const int osn_Error, const char * const opcn_Text) const
   {
      if (mpt_Handle->c_Message.empty())
      {
         mpt_Handle->c_Message = opcn_Text;
      }
      return osn_Error;
   }
   // The snapshot as the model's image (the driver, bound to the image at
   // the call's start, follows it).
   void m_use_snapshot() const
   {
      mpt_Handle->c_Image = mpt_Handle->c_Snapshot;
   }
   // The snapshot as the model's image and the list decoded into its RAM
   // images, each done once until another call changes them; the list's
   // state.
   E_ListState m_use_decoded(const uint32_t ou32_List) const
   {
      static_assert(IV_LIST_COUNT <= 32U, "a bit per list");
      zel_eep & rt_Handle = *mpt_Handle;
      if (!rt_Handle.q_SnapshotInImage)
      {
         m_use_snapshot();
         rt_Handle.u32_Decoded = 0U;
         rt_Handle.q_SnapshotInImage = true;
      }
      const uint32_t u32_Bit = 1U << ou32_List;
      if ((rt_Handle.u32_Decoded & u32_Bit) == 0U)
      {
         rt_Handle.ae_State[ou32_List] = m_list_load_state(rt_Handle.t_Access, ou32_List);
         rt_Handle.u32_Decoded |= u32_Bit;
      }
      mq_KeepsDecoded = true;
      return rt_Handle.ae_State[ou32_List];
   }

 private:
   zel_eep * mpt_Handle;
   mutable bool mq_KeepsDecoded = false;
};

// What was staged before a call added to it: each source adds to the end or
// sets what was not set, so going back takes nothing but this, and no copy
// of a description is made or destroyed (either allocates).
struct T_StageMark
{
   bool q_HasImage;
   bool q_HasDescription;
   bool q_Fresh;
   size_t x_Assignments;
   size_t x_Reseal;
};

T_StageMark m_stage_mark(const T_Staged & orc_Staged)
{
   return T_StageMark{orc_Staged.q_HasImage, orc_Staged.q_HasDescription, orc_Staged.q_Fresh,
                      orc_Staged.c_Assignments.size(), orc_Staged.c_Reseal.size()};
}

void m_stage_back(T_Staged & ort_Staged, const T_StageMark & orc_Mark) noexcept
{
   if (!orc_Mark.q_HasImage)
   {
      ort_Staged.c_Image.clear();
      ort_Staged.q_HasImage = false;
   }
   if (!orc_Mark.q_HasDescription)
   {
      m_free_json(ort_Staged.c_Document);
      ort_Staged.c_Document = nullptr;
      ort_Staged.c_DescriptionName.clear();
      ort_Staged.q_HasDescription = false;
   }
   ort_Staged.q_Fresh = orc_Mark.q_Fresh;
   ort_Staged.c_Assignments.erase(ort_Staged.c_Assignments.begin() +
                                     static_cast<std::ptrdiff_t>(orc_Mark.x_Assignments),
                                  ort_Staged.c_Assignments.end());
   ort_Staged.c_Reseal.erase(ort_Staged.c_Reseal.begin() + static_cast<std::ptrdiff_t>(orc_Mark.x_Reseal),
                             ort_Staged.c_Reseal.end());
}

// Adds one source to what is staged and checks the whole on the snapshot,
// or without one the values alone (the commit checks the rest against the
// unit's content); taken back when it does not compose.
template <typename F>
int m_stage(const C_Call & orc_Call, zel_eep & orc_Handle, const F & orc_Add)
{
   (void)orc_Call;
   T_Staged & rt_Staged = orc_Handle.t_Staged;
   const T_StageMark t_Before = m_stage_mark(rt_Staged);
   const bool q_Snapshot = orc_Handle.q_HaveSnapshot;
   // Out of memory on the way, what was staged before stays too.
   try
   {
      // Without a snapshot, values are checked on an erased unit's content,
      // made for this call: nothing shared between handles.
      std::vector<uint8_t> c_Erased;
      if (!q_Snapshot)
      {
         c_Erased.assign(m_image_needed_size(), 0xFFU);
      }
      const std::vector<uint8_t> & rc_Base = q_Snapshot ? orc_Handle.c_Snapshot : c_Erased;
      if (orc_Add(orc_Handle.t_Access, rt_Staged) && m_compose(orc_Handle.t_Access, rt_Staged, rc_Base, q_Snapshot) &&
          m_changes_in_bounds(orc_Handle.t_Access, rt_Staged, rc_Base))
      {
         return ZEL_EEP_OK;
      }
   }
   catch (const std::bad_alloc &)
   {
      m_stage_back(rt_Staged, t_Before);
      throw;
   }
   m_stage_back(rt_Staged, t_Before);
   return ZEL_EEP_E_INPUT;
}

// Nothing staged, and the commit's messages in the library's words.
void m_unstage(zel_eep & orc_Handle)
{
   m_free_json(orc_Handle.t_Staged.c_Document);
   orc_Handle.t_Staged = T_Staged();
   orc_Handle.t_Staged.pt_Terms = orc_Handle.q_ToolWords ? &gt_ToolTerms : &gt_LibraryTerms;
}

int m_new_handle(zel_eep ** const oppt_Out)
{
   if (oppt_Out == nullptr)
   {
      return ZEL_EEP_E_INPUT;
   }
   *oppt_Out = new (std::nothrow) zel_eep;
   if (*oppt_Out == nullptr)
   {
      return ZEL_EEP_E_NOMEM;
   }
   m_unstage(**oppt_Out);
   // The lines of the handle's access and of the model working through it
   // become its message.
   T_EepAccess & rt_Access = (*oppt_Out)->t_Access;
   rt_Access.pc_Image = &(*oppt_Out)->c_Image;
   m_route_tool_messages(rt_Access);
   rt_Access.t_ModelMessages.pr_Line = &m_capture;
   rt_Access.t_ModelMessages.pv_Owner = *oppt_Out;
   return ZEL_EEP_OK;
}

// A handle this process opened: a forked child's copy shares the parent's
// locks and descriptors, and must not give them up or write through them.
bool m_own(const zel_eep * const opt_Handle)
{
   return (opt_Handle != nullptr) && (opt_Handle->x_Opener == getpid());
}

// The check every call on a handle starts with: ZEL_EEP_OK, or E_STATE for
// a null handle or one another process opened, E_INPUT for a null pointer
// the call needs.
int m_usable(zel_eep * const opt_Handle, const bool oq_Pointers = true)
{
   if (opt_Handle == nullptr)
   {
      return ZEL_EEP_E_STATE;
   }
   if (!m_own(opt_Handle))
   {
      opt_Handle->c_Message = "the handle was opened by another process (before a fork)";
      return ZEL_EEP_E_STATE;
   }
   if (!oq_Pointers)
   {
      opt_Handle->c_Message = "a null pointer argument";
      return ZEL_EEP_E_INPUT;
   }
   return ZEL_EEP_OK;
}

// An image file whose size is outside an image's bounds is bad input, not
// a device fault.
int m_image_fault(const zel_eep & orc_Handle, const int osn_Error)
{
   struct stat t_File = {};
   if ((osn_Error == ZEL_EEP_E_DEVICE) && orc_Handle.q_Image && (stat(orc_Handle.c_Path.c_str(), &t_File) == 0) &&
       S_ISREG(t_File.st_mode) &&
       ((t_File.st_size < static_cast<off_t>(m_image_needed_size())) || (t_File.st_size > IMG_MAX_SIZE)))
   {
      return ZEL_EEP_E_INPUT;
   }
   return osn_Error;
}

// A call's result, or ZEL_EEP_E_NOMEM when memory ran out on its way: an
// allocation failure unwinds to here (the handle's call given back on the
// way) and is never the program's end.
template <typename F>
int m_guarded(zel_eep * const opt_Handle, const F & orc_Call)
{
   try
   {
      const int sn_Return = orc_Call();
      return ((opt_Handle != nullptr) && opt_Handle->q_NoMemory) ? ZEL_EEP_E_NOMEM : sn_Return;
   }
   catch (const std::bad_alloc &)
   {
      if (opt_Handle != nullptr)
      {
         opt_Handle->c_Message.clear();
         opt_Handle->c_Changes.clear();
      }
      return ZEL_EEP_E_NOMEM;
   }
}

// Runs a public function's body on a handle: ZEL_EEP_E_NOMEM when memory
// runs out on its way, E_STATE for a null handle or another process's
// copy, E_INPUT when a pointer argument the call needs is null
// (oq_Pointers false); the body runs with the handle's message cleared and
// the layers bound to the handle (orc_Call).
template <typename F>
int m_on_handle(zel_eep * const opt_Handle, const bool oq_Pointers, const F & orc_Body)
{
   return m_guarded(opt_Handle,
                    [&]() -> int
                    {
                       const int sn_Usable = m_usable(opt_Handle, oq_Pointers);
                       if (sn_Usable != ZEL_EEP_OK)
                       {
                          return sn_Usable;
                       }
                       const C_Call c_Call(opt_Handle);
                       return orc_Body(c_Call);
                    });
}

// An open that ran out of memory leaves no handle (as zel_eep.h says).
int m_guarded_open(zel_eep ** const oppt_Out, const int osn_Return)
{
   if ((osn_Return == ZEL_EEP_E_NOMEM) && (oppt_Out != nullptr))
   {
      delete *oppt_Out;
      *oppt_Out = nullptr;
   }
   return osn_Return;
}

// Frees a handle; its description emptied first, whose destruction by the
// JSON library would allocate.
void m_delete(zel_eep * const opt_Handle)
{
   m_free_json(opt_Handle->t_Staged.c_Document);
   delete opt_Handle;
}

// Closes a lock's descriptors without giving the lock up: a forked child's
// copies, whose locks are the parent's.
void m_drop_copies(T_InstanceLock & ort_Lock)
{
   for (const int sn_File : {ort_Lock.sn_LockFile, ort_Lock.t_Gate.sn_RunFile, ort_Lock.t_Turn.sn_RunFile})
   {
      if (sn_File >= 0)
      {
         (void)close(sn_File);
      }
   }
}

// Every field as LIST.FIELD, in the lists' order. Built by the first call
// that needs it: C++ makes that once whatever the threads, and an
// allocation failure leaves it unbuilt, for the next call to try again. Never
// freed, so that a call while the process ends finds it still there.
const std::vector<std::string> & m_field_names()
{
   static const std::vector<std::string> * const pc_Names = []()
   {
      std::vector<std::string> c_Names;
      for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
      {
         const T_ImageList & rt_List = gat_ImageLists[u32_List];
         for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
         {
            c_Names.push_back(std::string(rt_List.pcn_Name) + "." + rt_List.pt_Fields[u32_Field].pcn_Name);
         }
      }
      return new std::vector<std::string>(std::move(c_Names));
   }();
   return *pc_Names;
}

// The state of the turn the handle's calls take under its own lock.
void m_set_caller_lock(zel_eep & orc_Handle, const bool oq_Locked, const bool oq_Covered)
{
   orc_Handle.q_Locked = oq_Locked;
   orc_Handle.t_Access.t_Lock.q_CallerLock = oq_Locked;
   orc_Handle.t_Access.t_Lock.q_Covered = oq_Covered;
}
}  // namespace

void m_use_tool_words(zel_eep * const opt_Handle)
{
   if (opt_Handle != nullptr)
   {
      opt_Handle->q_ToolWords = true;
      opt_Handle->t_Staged.pt_Terms = &gt_ToolTerms;
   }
}

extern "C"
{

   int zel_eep_open(zel_eep ** const oppt_Out, const char * const opcn_Conf)
   {
      const int sn_Return = m_new_handle(oppt_Out);
      if (sn_Return != ZEL_EEP_OK)
      {
         return sn_Return;
      }
      zel_eep & rt_Handle = **oppt_Out;
      return m_guarded_open(oppt_Out, m_guarded(&rt_Handle,
                                                [&]() -> int
                                                {
                                                   const C_Call c_Call(&rt_Handle);
                                                   if (!m_live_paths(rt_Handle.t_Access, rt_Handle.c_Path, opcn_Conf))
                                                   {
                                                      return c_Call.m_fail(ZEL_EEP_E_CONFIG, "configuration error");
                                                   }
                                                   rt_Handle.q_Configured = true;
                                                   // A protection that an interrupted write left lifted
                                                   // is restored before the program does anything else
                                                   // with the unit; the message says so. A failure here
                                                   // is the commit's to report.
                                                   T_EepAccess & rt_Access = rt_Handle.t_Access;
                                                   m_instance_lock_setup(rt_Access.t_Lock, rt_Handle.c_Path.c_str(),
                                                                         false);
                                                   (void)m_restore_left_protection(rt_Access);
                                                   return ZEL_EEP_OK;
                                                }));
   }

   int zel_eep_open_image(zel_eep ** const oppt_Out, const char * const opcn_Path)
   {
      const int sn_Return = m_new_handle(oppt_Out);
      if (sn_Return != ZEL_EEP_OK)
      {
         return sn_Return;
      }
      zel_eep & rt_Handle = **oppt_Out;
      rt_Handle.q_Image = true;
      return m_guarded_open(oppt_Out, m_guarded(&rt_Handle,
                                                [&]() -> int
                                                {
                                                   if ((opcn_Path == nullptr) || (opcn_Path[0] == '\0'))
                                                   {
                                                      rt_Handle.c_Message = "image: no path";
                                                      return ZEL_EEP_E_INPUT;
                                                   }
                                                   rt_Handle.c_Path = opcn_Path;
                                                   rt_Handle.q_Configured = true;
                                                   return ZEL_EEP_OK;
                                                }));
   }

   void zel_eep_close(zel_eep * const opt_Handle)
   {
      if (opt_Handle == nullptr)
      {
         return;
      }
      if (!m_own(opt_Handle))
      {
         m_drop_copies(opt_Handle->t_Held);
         m_drop_copies(opt_Handle->t_Access.t_Lock);
         m_delete(opt_Handle);
         return;
      }
      (void)zel_eep_unlock(opt_Handle);
      {
         const C_Call c_Call(opt_Handle);
      }
      m_delete(opt_Handle);
   }

   const char * zel_eep_path(const zel_eep * const opt_Handle, const enum zel_eep_path_kind oe_Which)
   {
      if ((opt_Handle == nullptr) || !opt_Handle->q_Configured)
      {
         return nullptr;
      }
      if (oe_Which == ZEL_EEP_PATH_EEPROM)
      {
         return opt_Handle->c_Path.c_str();
      }
      return (opt_Handle->q_Image || (oe_Which != ZEL_EEP_PATH_LOCK)) ? nullptr : opt_Handle->t_Access.acn_LockFile;
   }

   int zel_eep_read(zel_eep * const opt_Handle)
   {
      return m_on_handle(
         opt_Handle, true,
         [&](const C_Call & c_Call) -> int
         {
            zel_eep & rt_Handle = *opt_Handle;
            if (!rt_Handle.q_Configured)
            {
               return c_Call.m_fail(ZEL_EEP_E_STATE, "not opened");
            }
            // Readable, and a file an EEPROM is exposed as: a FIFO or a directory
            // is refused before anything waits on it.
            T_ZelIvTarget & rt_Target = rt_Handle.t_Access.t_Target;
            if (!rt_Handle.q_Image && (zel_iv_check(rt_Target, rt_Handle.c_Path.c_str()) != C_NO_ERR))
            {
               m_error(rt_Handle.t_Access, rt_Handle.c_Path, zel_iv_reason_text(rt_Target.t_Fault.s32_Reason));
               return ZEL_EEP_E_DEVICE;
            }
            if (!m_load_image(rt_Handle.t_Access, rt_Handle.c_Path, true))
            {
               return (rt_Handle.t_Access.t_Lock.s32_Result == C_BUSY) ? ZEL_EEP_E_BUSY
                                                                       : m_image_fault(rt_Handle, ZEL_EEP_E_DEVICE);
            }
            rt_Handle.c_Snapshot = rt_Handle.c_Image;
            rt_Handle.q_HaveSnapshot = true;
            m_unstage(rt_Handle);
            return ZEL_EEP_OK;
         });
   }

   int zel_eep_get(zel_eep * const e, const char * const field, char * const buf, const size_t size)
   {
      return m_on_handle(e, (field != nullptr) && ((buf != nullptr) || (size == 0U)),
                         [&](const C_Call & c_Call) -> int
                         {
                            if (!e->q_HaveSnapshot)
                            {
                               return c_Call.m_fail(ZEL_EEP_E_STATE, "no snapshot: zel_eep_read first");
                            }
                            const T_ImageField * const pt_Field = m_find_field(field, IV_LIST_COUNT);
                            if (pt_Field == nullptr)
                            {
                               m_error(c_Call.m_access(), field, "unknown field");
                               return ZEL_EEP_E_INPUT;
                            }
                            const E_ListState e_State = c_Call.m_use_decoded(pt_Field->u32_List);
                            const std::string c_Text = m_field_text(c_Call.m_access(), *pt_Field);
                            if (size > 0U)
                            {
                               const size_t x_Copied = (c_Text.size() < size) ? c_Text.size() : (size - 1U);
                               (void)std::memcpy(buf, c_Text.data(), x_Copied);
                               buf[x_Copied] = '\0';
                            }
                            if (c_Text.size() >= size)
                            {
                               return c_Call.m_fail(ZEL_EEP_E_SPACE, "buffer too small");
                            }
                            // The text of a damaged or erased list is its bytes, not the unit's
                            // data: given, but as a failure.
                            if ((e_State == E_ListState::eDAMAGED) || (e_State == E_ListState::eERASED))
                            {
                               m_error(c_Call.m_access(), gat_ImageLists[pt_Field->u32_List].pcn_Name,
                                       (e_State == E_ListState::eERASED)
                                          ? "erased"
                                          : "checksum invalid (an interrupted write or damage)");
                               return ZEL_EEP_E_DAMAGED;
                            }
                            return static_cast<int>(c_Text.size());
                         });
   }

   const char * zel_eep_field_name(const size_t ox_Index)
   {
      // Out of memory: no names now, and another try next time.
      try
      {
         const std::vector<std::string> & rc_Names = m_field_names();
         return (ox_Index < rc_Names.size()) ? rc_Names[ox_Index].c_str() : nullptr;
      }
      catch (const std::bad_alloc &)
      {
         return nullptr;
      }
   }

   int zel_eep_list_state(zel_eep * const opt_Handle, const char * const opcn_List)
   {
      return m_on_handle(opt_Handle, opcn_List != nullptr,
                         [&](const C_Call & c_Call) -> int
                         {
                            if (!opt_Handle->q_HaveSnapshot)
                            {
                               return c_Call.m_fail(ZEL_EEP_E_STATE, "no snapshot: zel_eep_read first");
                            }
                            const uint32_t u32_List = m_find_list(opcn_List);
                            if (u32_List >= IV_LIST_COUNT)
                            {
                               m_error(c_Call.m_access(), opcn_List, "unknown list");
                               return ZEL_EEP_E_INPUT;
                            }
                            c_Call.m_use_snapshot();
                            switch (m_list_state(c_Call.m_access(), u32_List))
                            {
                            case E_ListState::eVALID:
                               return ZEL_EEP_LIST_OK;
                            case E_ListState::eDAMAGED:
                               return ZEL_EEP_LIST_BAD;
                            case E_ListState::eERASED:
                               return ZEL_EEP_LIST_ERASED;
                            default:
                               return ZEL_EEP_LIST_NOT_PRODUCTION;
                            }
                         });
   }

   int zel_eep_snapshot(zel_eep * const e, void * const buf, const size_t size)
   {
      return m_on_handle(e, (buf != nullptr) || (size == 0U),
                         [&](const C_Call & c_Call) -> int
                         {
                            if (!e->q_HaveSnapshot)
                            {
                               return c_Call.m_fail(ZEL_EEP_E_STATE, "no snapshot: zel_eep_read first");
                            }
                            if ((buf == nullptr) || (size < e->c_Snapshot.size()))
                            {
                               return c_Call.m_fail(ZEL_EEP_E_SPACE, "buffer too small");
                            }
                            (void)std::memcpy(buf, e->c_Snapshot.data(), e->c_Snapshot.size());
                            return static_cast<int>(e->c_Snapshot.size());
                         });
   }

   int zel_eep_set(zel_eep * const opt_Handle, const char * const opcn_Field, const char * const opcn_Value)
   {
      return m_on_handle(opt_Handle, (opcn_Field != nullptr) && (opcn_Value != nullptr),
                         [&](const C_Call & c_Call) -> int
                         {
                            const std::string c_Field = opcn_Field;
                            if (c_Field.find('=') != std::string::npos)
                            {
                               m_error(c_Call.m_access(), c_Field, "unknown field");
                               return ZEL_EEP_E_INPUT;
                            }
                            return m_stage(c_Call, *opt_Handle,
                                           [&c_Field, opcn_Value](T_EepAccess & /*ort_Access*/, T_Staged & ort_Staged)
                                           {
                                              ort_Staged.c_Assignments.push_back(c_Field + "=" + opcn_Value);
                                              return true;
                                           });
                         });
   }

   int zel_eep_set_fresh(zel_eep * const opt_Handle)
   {
      return m_on_handle(opt_Handle, true,
                         [&](const C_Call & c_Call) -> int
                         {
                            return m_stage(c_Call, *opt_Handle,
                                           [](T_EepAccess & ort_Access, T_Staged & ort_Staged)
                                           {
                                              // The image is every list: a fresh start would drop it.
                                              if (ort_Staged.q_HasImage)
                                              {
                                                 m_error(ort_Access, "zel_eep_set_fresh", "not with a staged image");
                                                 return false;
                                              }
                                              ort_Staged.q_Fresh = true;
                                              return true;
                                           });
                         });
   }

   int zel_eep_set_image(zel_eep * const opt_Handle, const void * const opv_Image, const size_t ox_Size)
   {
      return m_on_handle(
         opt_Handle, opv_Image != nullptr,
         [&](const C_Call & c_Call) -> int
         {
            return m_stage(c_Call, *opt_Handle,
                           [opv_Image, ox_Size](T_EepAccess & ort_Access, T_Staged & ort_Staged)
                           {
                              if (ort_Staged.q_HasImage || ort_Staged.q_HasDescription || ort_Staged.q_Fresh)
                              {
                                 m_error(ort_Access, "image", "one image or description, and not with the fresh start");
                                 return false;
                              }
                              if ((ox_Size < m_image_needed_size()) || (ox_Size > IMG_MAX_SIZE))
                              {
                                 m_error(ort_Access, "image",
                                         "size " + std::to_string(ox_Size) + " bytes, needs " +
                                            std::to_string(m_image_needed_size()) + " to " +
                                            std::to_string(IMG_MAX_SIZE));
                                 return false;
                              }
                              const uint8_t * const pu8_Image = static_cast<const uint8_t *>(opv_Image);
                              ort_Staged.c_Image.assign(pu8_Image, &pu8_Image[ox_Size]);
                              const uint32_t u32_Damaged = m_first_damaged(ort_Access, ort_Staged.c_Image);
                              if (u32_Damaged < IV_LIST_COUNT)
                              {
                                 m_error(ort_Access, std::string("image: ") + gat_ImageLists[u32_Damaged].pcn_Name,
                                         "checksum invalid, not written");
                                 return false;
                              }
                              ort_Staged.q_HasImage = true;
                              return true;
                           });
         });
   }

   int zel_eep_set_description(zel_eep * const opt_Handle, const char * const opcn_Json, const size_t ox_Size,
                               const char * const opcn_Name)
   {
      return m_on_handle(opt_Handle, (opcn_Json != nullptr) || (ox_Size == 0U),
                         [&](const C_Call & c_Call) -> int
                         {
                            const std::string c_Name =
                               ((opcn_Name != nullptr) && (opcn_Name[0] != '\0')) ? opcn_Name : "description";
                            const std::string c_Text = (ox_Size > 0U) ? std::string(opcn_Json, ox_Size) : std::string();
                            return m_stage(c_Call, *opt_Handle,
                                           [&c_Name, &c_Text](T_EepAccess & ort_Access, T_Staged & ort_Staged)
                                           {
                                              if (ort_Staged.q_HasImage || ort_Staged.q_HasDescription)
                                              {
                                                 m_error(ort_Access, c_Name, "one image or description");
                                                 return false;
                                              }
                                              ort_Staged.q_HasDescription = true;
                                              ort_Staged.c_DescriptionName = c_Name;
                                              return m_parse_json(ort_Access, c_Name, c_Text, ort_Staged.c_Document);
                                           });
                         });
   }

   int zel_eep_reseal(zel_eep * const opt_Handle, const char * const opcn_List)
   {
      return m_on_handle(opt_Handle, opcn_List != nullptr,
                         [&](const C_Call & c_Call) -> int
                         {
                            zel_eep & rt_Handle = *opt_Handle;
                            const uint32_t u32_List = m_find_list(opcn_List);
                            if (u32_List >= IV_LIST_COUNT)
                            {
                               m_error(rt_Handle.t_Access, opcn_List, "unknown list");
                               return ZEL_EEP_E_INPUT;
                            }
                            // Without a snapshot the commit finds what the list holds.
                            if (rt_Handle.q_HaveSnapshot)
                            {
                               c_Call.m_use_snapshot();
                               if (m_list_state(rt_Handle.t_Access, u32_List) == E_ListState::eERASED)
                               {
                                  m_error(
                                     rt_Handle.t_Access, opcn_List,
                                     std::string("erased, nothing to reseal; nothing written. Write the unit with ") +
                                        rt_Handle.t_Staged.pt_Terms->pcn_StartOver);
                                  return ZEL_EEP_E_DAMAGED;
                               }
                               const T_ListCrc t_Crc = m_list_crc(rt_Handle.t_Access, u32_List);
                               if (t_Crc.u16_Stored == t_Crc.u16_Computed)
                               {
                                  return 0;
                               }
                            }
                            std::vector<uint32_t> & rc_Reseal = rt_Handle.t_Staged.c_Reseal;
                            if (std::find(rc_Reseal.begin(), rc_Reseal.end(), u32_List) == rc_Reseal.end())
                            {
                               rc_Reseal.push_back(u32_List);
                            }
                            return 1;
                         });
   }

   int zel_eep_commit(zel_eep * const opt_Handle, const unsigned int ou32_Flags)
   {
      return m_on_handle(
         opt_Handle, true,
         [&](const C_Call & c_Call) -> int
         {
            zel_eep & rt_Handle = *opt_Handle;
            rt_Handle.c_Changes.clear();
            if (!rt_Handle.q_Configured)
            {
               return c_Call.m_fail(ZEL_EEP_E_STATE, "not opened");
            }
            if ((ou32_Flags & ~(ZEL_EEP_IDENTITY | ZEL_EEP_DRY_RUN | ZEL_EEP_FRESH)) != 0U)
            {
               return c_Call.m_fail(ZEL_EEP_E_INPUT, "zel_eep_commit: unknown flags; nothing written");
            }
            // The image is every list: a fresh start would drop it.
            if (((ou32_Flags & ZEL_EEP_FRESH) != 0U) && rt_Handle.t_Staged.q_HasImage)
            {
               return c_Call.m_fail(ZEL_EEP_E_INPUT, "ZEL_EEP_FRESH: not with a staged image; nothing written");
            }
            // ZEL_EEP_FRESH on what is staged, for this commit only (a
            // copy of a description would allocate to be destroyed).
            T_Staged & rt_Staged = rt_Handle.t_Staged;
            const bool q_StagedFresh = rt_Staged.q_Fresh;
            rt_Staged.q_Fresh = q_StagedFresh || ((ou32_Flags & ZEL_EEP_FRESH) != 0U);
            std::vector<uint8_t> c_Content;
            int sn_Return = ZEL_EEP_OK;
            try
            {
               sn_Return = rt_Handle.q_Image
                              ? m_commit_file(rt_Handle.t_Access, rt_Handle.c_Path, rt_Staged, ou32_Flags,
                                              rt_Handle.c_Changes, c_Content, rt_Handle.c_CommitBase)
                              : m_commit_unit(rt_Handle.t_Access, rt_Handle.c_Path, rt_Staged, ou32_Flags,
                                              rt_Handle.c_Changes, c_Content, rt_Handle.c_CommitBase);
            }
            catch (const std::bad_alloc &)
            {
               rt_Staged.q_Fresh = q_StagedFresh;
               throw;
            }
            rt_Staged.q_Fresh = q_StagedFresh;
            if (sn_Return < 0)
            {
               return m_image_fault(rt_Handle, sn_Return);
            }
            rt_Handle.c_Snapshot.swap(c_Content);
            rt_Handle.q_HaveSnapshot = true;
            // A dry run shows what the commit after it writes.
            if ((ou32_Flags & ZEL_EEP_DRY_RUN) == 0U)
            {
               m_unstage(rt_Handle);
            }
            return sn_Return;
         });
   }

   int zel_eep_commit_base(const zel_eep * const e, void * const buf, const size_t size)
   {
      if (!m_own(e))
      {
         return ZEL_EEP_E_STATE;
      }
      if ((buf == nullptr) && (size > 0U))
      {
         return ZEL_EEP_E_INPUT;
      }
      const std::vector<uint8_t> & rc_Base = e->c_CommitBase;
      if (rc_Base.size() > size)
      {
         return ZEL_EEP_E_SPACE;
      }
      if ((buf != nullptr) && !rc_Base.empty())
      {
         (void)std::memcpy(buf, rc_Base.data(), rc_Base.size());
      }
      return static_cast<int>(rc_Base.size());
   }

   int zel_eep_change_count(const zel_eep * const opt_Handle)
   {
      return !m_own(opt_Handle) ? ZEL_EEP_E_STATE : static_cast<int>(opt_Handle->c_Changes.size());
   }

   int zel_eep_change(const zel_eep * const e, const size_t index, const char ** const field,
                      const char ** const old_text, const char ** const new_text)
   {
      if (!m_own(e) || (index >= e->c_Changes.size()))
      {
         return ZEL_EEP_E_STATE;
      }
      const T_Change & rc_Change = e->c_Changes[index];
      for (const auto & rc_Out : {std::make_pair(field, &rc_Change.c_Name), std::make_pair(old_text, &rc_Change.c_Old),
                                  std::make_pair(new_text, &rc_Change.c_New)})
      {
         if (rc_Out.first != nullptr)
         {
            *rc_Out.first = rc_Out.second->c_str();
         }
      }
      return ZEL_EEP_OK;
   }

   int zel_eep_lock(zel_eep * const opt_Handle)
   {
      return m_guarded(
         opt_Handle,
         [&]() -> int
         {
            const int sn_Usable = m_usable(opt_Handle);
            if (sn_Usable != ZEL_EEP_OK)
            {
               return sn_Usable;
            }
            zel_eep & rt_Handle = *opt_Handle;
            {
               const C_Call c_Call(opt_Handle);
               if (!rt_Handle.q_Configured || rt_Handle.q_Image)
               {
                  return c_Call.m_fail(ZEL_EEP_E_STATE,
                                       rt_Handle.q_Image ? "an image file is locked through its folder" : "not opened");
               }
               if (rt_Handle.q_Locked)
               {
                  return ZEL_EEP_OK;
               }
            }
            // The exclusive flock a script takes with flock -x EEPROM, after the
            // writers' gate; inside a script's own lock the exclusive turn instead.
            // Waited for outside the library's mutex: the lock is the handle's
            // alone (the process's list of handles' locks has a mutex of its
            // own), so a handle waiting here holds up no other handle, the one
            // whose lock it waits for included.
            T_EepAccess & rt_Access = rt_Handle.t_Access;
            T_InstanceLock & rt_Held = rt_Handle.t_Held;
            m_instance_lock_setup(rt_Held, rt_Handle.c_Path.c_str(), true);
            rt_Held.q_HandleLock = true;
            m_failure_clear(rt_Access);
            const int32_t s32_Lock = m_instance_lock(rt_Held, rt_Access.t_Target);
            const C_Call c_Call(opt_Handle);
            if (s32_Lock != C_NO_ERR)
            {
               if (s32_Lock == C_NOACT)
               {
                  m_failure_note(rt_Access, E_AccessFailure::eFILE, 0U);
               }
               m_error(rt_Handle.t_Access, rt_Handle.c_Path, m_eep_failure_text(rt_Access, s32_Lock));
               m_instance_lock_release(rt_Held);
               return (s32_Lock == C_BUSY) ? ZEL_EEP_E_BUSY : ZEL_EEP_E_DEVICE;
            }
            const bool q_OwnFlock = (rt_Held.sn_LockFile >= 0) && (flock(rt_Held.sn_LockFile, LOCK_EX | LOCK_NB) == 0);
            m_set_caller_lock(rt_Handle, true, !q_OwnFlock);
            return ZEL_EEP_OK;
         });
   }

   int zel_eep_unlock(zel_eep * const opt_Handle)
   {
      return m_on_handle(opt_Handle, true,
                         [&](const C_Call & c_Call) -> int
                         {
                            zel_eep & rt_Handle = *opt_Handle;
                            if (!rt_Handle.q_Locked)
                            {
                               return c_Call.m_fail(ZEL_EEP_E_STATE, "no lock held");
                            }
                            // Dropped from the process's list before its flock is given up.
                            m_instance_lock_release(rt_Handle.t_Held);
                            m_set_caller_lock(rt_Handle, false, false);
                            return ZEL_EEP_OK;
                         });
   }

   const char * zel_eep_strerror(const int err)
   {
      switch (err)
      {
      case ZEL_EEP_OK:
         return "success";
      case ZEL_EEP_E_INPUT:
         return "bad input";
      case ZEL_EEP_E_IDENTITY:
         return "the unit's identity; changed only with ZEL_EEP_IDENTITY";
      case ZEL_EEP_E_BUSY:
         return "resource busy";
      case ZEL_EEP_E_CONFIG:
         return "configuration or lock file error";
      case ZEL_EEP_E_DEVICE:
         return "EEPROM or image file access failed";
      case ZEL_EEP_E_PROTECTION:
         return "the write protection could not be lifted or restored";
      case ZEL_EEP_E_VERIFY:
         return "a written list read back different";
      case ZEL_EEP_E_DAMAGED:
         return "a list is damaged or erased where its content is needed";
      case ZEL_EEP_E_NOMEM:
         return "out of memory";
      case ZEL_EEP_E_STATE:
         return "not possible in the handle's state";
      case ZEL_EEP_E_SPACE:
         return "buffer too small";
      default:
         return "unknown error";
      }
   }

   const char * zel_eep_message(const zel_eep * const opt_Handle)
   {
      return (opt_Handle == nullptr) ? "" : opt_Handle->c_Message.c_str();
   }
}

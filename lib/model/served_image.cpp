// An image that a running zel_eep_sim serves is the device's memory: a new
// file renamed over it would go unseen by the simulator, which keeps the old
// one. The simulator marks the image while it serves it (image_file_lock.h)
// and names it as the source of its mount, which tells where its device is.
//
// Writers through the device lock the device's EEPROM file, not the image:
// a reader of a served image takes its turn there, so that it never sees
// a list half written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "image_file_lock.h"
#include "iv_target.h"
#include "model.h"

namespace
{
// How long the mark of a simulator that is no longer mounted may linger
// while it stops.
constexpr uint32_t mu32_StoppingWaitMs = 5000U;
constexpr uint32_t mu32_PollMs = 10U;

// A field of /proc/self/mountinfo with its octal escapes (\040 for a blank)
// turned back into bytes.
std::string m_unescape(const std::string & orc_Field)
{
   std::string c_Text;
   for (size_t x_Pos = 0U; x_Pos < orc_Field.size(); ++x_Pos)
   {
      if ((orc_Field[x_Pos] == '\\') && ((x_Pos + 3U) < orc_Field.size()))
      {
         const std::string c_Octal = orc_Field.substr(x_Pos + 1U, 3U);
         char * pcn_End = nullptr;
         const unsigned long u32_Byte = std::strtoul(c_Octal.c_str(), &pcn_End, 8);
         if ((*pcn_End == '\0') && (u32_Byte <= 0xFFU))
         {
            c_Text += static_cast<char>(u32_Byte);
            x_Pos += 3U;
            continue;
         }
      }
      c_Text += orc_Field[x_Pos];
   }
   return c_Text;
}

std::vector<std::string> m_split(const std::string & orc_Line)
{
   std::vector<std::string> c_Fields;
   size_t x_Start = 0U;
   while (x_Start <= orc_Line.size())
   {
      const size_t x_End = orc_Line.find_first_of(" \n", x_Start);
      const size_t x_Stop = (x_End == std::string::npos) ? orc_Line.size() : x_End;
      if (x_Stop > x_Start)
      {
         c_Fields.push_back(orc_Line.substr(x_Start, x_Stop - x_Start));
      }
      x_Start = x_Stop + 1U;
   }
   return c_Fields;
}

// The mount point of a line "ID PARENT DEV ROOT MOUNTPOINT OPTIONS
// [TAGS...] - TYPE SOURCE SUPEROPTIONS" when the simulator mounted it for
// the image at orc_Image; else empty.
std::string m_mount_of(const std::string & orc_Line, const std::string & orc_Image)
{
   const std::vector<std::string> c_Fields = m_split(orc_Line);
   for (size_t x_Field = 6U; (x_Field + 2U) < c_Fields.size(); ++x_Field)
   {
      if (c_Fields[x_Field] == "-")
      {
         return ((c_Fields[x_Field + 1U] == "fuse.zel_eep_sim") && (m_unescape(c_Fields[x_Field + 2U]) == orc_Image))
                   ? m_unescape(c_Fields[4])
                   : std::string();
      }
   }
   return std::string();
}

// The device file of the simulator mounted for the image, or empty.
std::string m_served_device(const std::string & orc_Path)
{
   char * const pcn_Real = realpath(orc_Path.c_str(), nullptr);
   if (pcn_Real == nullptr)
   {
      return std::string();
   }
   const std::string c_Real = pcn_Real;
   std::free(pcn_Real);
   // Read through a descriptor above 0-2, never a closed standard stream's.
   const int sn_Mounts = zel_iv_above_std(open("/proc/self/mountinfo", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
   std::FILE * const pt_Mounts = (sn_Mounts >= 0) ? fdopen(sn_Mounts, "re") : nullptr;
   if (pt_Mounts == nullptr)
   {
      if (sn_Mounts >= 0)
      {
         (void)close(sn_Mounts);
      }
      return std::string();
   }
   std::string c_Device;
   char * pcn_Line = nullptr;
   size_t x_Size = 0U;
   while (c_Device.empty() && (getline(&pcn_Line, &x_Size, pt_Mounts) > 0))
   {
      c_Device = m_mount_of(pcn_Line, c_Real);
   }
   if (!c_Device.empty())
   {
      c_Device += "/eeprom";
   }
   std::free(pcn_Line);
   (void)std::fclose(pt_Mounts);
   return c_Device;
}
}  // namespace

bool m_check_not_served(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target)
{
   // A simulator just unmounted drops its mark when it ends: wait for that,
   // but not for one that is still mounted.
   struct timespec t_Start = {};
   (void)clock_gettime(CLOCK_MONOTONIC, &t_Start);
   while (m_image_is_served(orc_Target.sn_File))
   {
      const std::string c_Device = m_served_device(orc_Target.c_Path);
      if (!c_Device.empty() || (m_elapsed_ms(t_Start) >= static_cast<int64_t>(mu32_StoppingWaitMs)))
      {
         m_error(ort_Access, orc_Target.c_Name,
                 c_Device.empty() ? std::string("in use by a running zel_eep_sim: change it through "
                                                "its device with zel_eep, or stop the simulator first")
                                  : ("in use by zel_eep_sim as " + c_Device +
                                     ": change it there with zel_eep, or stop the simulator first"));
         return false;
      }
      const struct timespec t_Poll = {0, static_cast<long>(mu32_PollMs) * 1000000L};
      (void)nanosleep(&t_Poll, nullptr);
   }
   return true;
}

bool m_lock_for_reading(T_EepAccess & ort_Access, const int osn_File, const std::string & orc_Path)
{
   // A simulator that is no longer mounted here writes nothing any more.
   const std::string c_Device = m_image_is_served(osn_File) ? m_served_device(orc_Path) : std::string();
   if (c_Device.empty())
   {
      return m_instance_lock_on(ort_Access, osn_File, false, orc_Path);
   }
   const int sn_Device = zel_iv_above_std(open(c_Device.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
   if (sn_Device < 0)
   {
      m_error(ort_Access, orc_Path,
              "served by zel_eep_sim as " + c_Device +
                 ", whose writers' turn cannot be taken: " + std::strerror(errno));
      return false;
   }
   const bool q_Locked = m_instance_lock_on(ort_Access, sn_Device, false, orc_Path);
   (void)close(sn_Device);  // the lock holds a descriptor of its own
   return q_Locked;
}

// Two handles side by side in one process, the controller's EEPROM and an
// image file: each commit goes to its own file only, and an image file
// keeps its mode when a commit replaces it.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "lib_support.h"
#include "simulated_device.h"

namespace
{
mode_t mode_of(const std::string & path)
{
   struct stat status = {};
   return (stat(path.c_str(), &status) == 0) ? (status.st_mode & 07777U) : 0U;
}

using LibDeviceHandles = DeviceTest;

TEST_F(LibDeviceHandles, DeviceAndImageFileSideBySide)
{
   SimulatedDevice device(production_image());
   const TempDir & dir = device.sandbox().dir;
   dir.write("unit.bin", production_image().bytes);
   const std::string image_path = dir.path("unit.bin");
   ASSERT_EQ(chmod(image_path.c_str(), 0640), 0);
   Handle live = open_device(dir.path(kConfigFile));
   Handle file = open_image(image_path);
   EXPECT_EQ(std::string(zel_eep_path(live.get(), ZEL_EEP_PATH_EEPROM)), device.eeprom_path());
   EXPECT_EQ(std::string(zel_eep_path(live.get(), ZEL_EEP_PATH_LOCK)), device.lock_path());
   EXPECT_EQ(std::string(zel_eep_path(file.get(), ZEL_EEP_PATH_EEPROM)), image_path);
   EXPECT_EQ(zel_eep_path(file.get(), ZEL_EEP_PATH_LOCK), nullptr);
   ASSERT_EQ(zel_eep_read(live.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_read(file.get()), ZEL_EEP_OK);

   // Staged on both, committed on the image file only.
   ASSERT_EQ(zel_eep_set(live.get(), "udreqdf", "3"), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(file.get(), "udreqdf", "5"), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(file.get(), 0U), 1) << zel_eep_message(file.get());
   EXPECT_TRUE(same_bytes(dir.read_bytes("unit.bin"), production_image().put_u8(258U, 5U).seal(kListReqDf).bytes));
   EXPECT_EQ(mode_of(image_path), 0640U);
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(text_of(live.get(), "udreqdf"), "0");

   // The device's own staged change is still there, and goes to the device.
   EXPECT_EQ(zel_eep_commit(live.get(), 0U), 1) << zel_eep_message(live.get());
   EXPECT_TRUE(same_bytes(device.image(), production_image().put_u8(258U, 3U).seal(kListReqDf).bytes));
   EXPECT_EQ(dir.read_bytes("unit.bin")[258], 5U);
   EXPECT_EQ(device.lock(), "locked\n");

   // Each snapshot is its own file's.
   ASSERT_EQ(zel_eep_read(file.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_read(live.get()), ZEL_EEP_OK);
   EXPECT_EQ(text_of(file.get(), "updatereqdf.udreqdf"), "5");
   EXPECT_EQ(text_of(live.get(), "updatereqdf.udreqdf"), "3");
}
}  // namespace

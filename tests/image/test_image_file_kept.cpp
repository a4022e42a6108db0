// What a replaced image keeps and what a new one gets from its folder: the
// access ACL and extended attributes of the old file, the folder's default
// ACL for a new one. Skipped where the file system has neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "image_runner.h"

namespace
{
const std::string kSample = source_file("image/examples/sample.json");

// The command's exit status, its output dropped.
int shell(const std::string & command)
{
   return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string acl_of(const std::string & path)
{
   char buffer[512] = {};
   const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof(buffer));
   return (size > 0) ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

std::string attribute(const std::string & path, const char * name)
{
   char buffer[64] = {};
   const ssize_t size = getxattr(path.c_str(), name, buffer, sizeof(buffer));
   return (size >= 0) ? std::string(buffer, static_cast<size_t>(size)) : std::string("(none)");
}

TEST(ImageFileKept, AclAndExtendedAttributesOfAReplacedImage)
{
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   const std::string image = box.dir.path(kEepromFile);
   ASSERT_EQ(chmod(image.c_str(), 0640), 0);
   if ((shell("setfacl -m u:nobody:rw '" + image + "'") != 0) ||
       (shell("setfattr -n user.origin -v line3 '" + image + "'") != 0))
   {
      GTEST_SKIP() << "no ACLs or user attributes here";
   }
   const std::string acl = acl_of(image);
   ASSERT_FALSE(acl.empty());

   expect_run(run_image(box, {"set", kEepromFile, "udreqdf=7"}), "", 0);
   EXPECT_EQ(box.eeprom()[258], 7U);
   struct stat status = {};
   ASSERT_EQ(stat(image.c_str(), &status), 0);
   EXPECT_EQ(status.st_mode & 07777U, 0660U);  // the group bits show the ACL's mask
   EXPECT_EQ(acl_of(image), acl);
   EXPECT_EQ(attribute(image, "user.origin"), "line3");
}

// The folder's default ACL shapes a new image; an image replaced there
// keeps what it had, with no ACL of the folder's added.
TEST(ImageFileKept, DefaultAclOfTheFolder)
{
   Sandbox box;
   const std::string folder = box.dir.path("shared");
   ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
   if (shell("setfacl -d -m u::rw,u:nobody:rw,g::r,o::- '" + folder + "'") != 0)
   {
      GTEST_SKIP() << "no ACLs here";
   }
   expect_run(run_image(box, {"create", kSample, "shared/new.bin"}), "", 0);
   struct stat status = {};
   ASSERT_EQ(stat((folder + "/new.bin").c_str(), &status), 0);
   EXPECT_EQ(status.st_mode & 07777U, 0660U);
   EXPECT_FALSE(acl_of(folder + "/new.bin").empty());

   box.dir.write("shared/plain.bin", box.dir.read_bytes("shared/new.bin"));
   ASSERT_EQ(shell("setfacl -b '" + folder + "/plain.bin'"), 0);
   ASSERT_EQ(chmod((folder + "/plain.bin").c_str(), 0604), 0);
   expect_run(run_image(box, {"set", "shared/plain.bin", "udreqdf=7"}), "", 0);
   ASSERT_EQ(stat((folder + "/plain.bin").c_str(), &status), 0);
   EXPECT_EQ(status.st_mode & 07777U, 0604U);
   EXPECT_EQ(acl_of(folder + "/plain.bin"), "");
}
}  // namespace

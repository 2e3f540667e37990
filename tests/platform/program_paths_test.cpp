#include "platform/program_paths.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

// An installed copy keeps its settings per user; a copy in a folder of the user's keeps them
// beside itself.
TEST(ProgramPathsTest, SystemProgramFoldersAreToldApart) {
  struct Case {
    const char* dir;
    bool system;
  } cases[] = {
      {"/usr/bin", true},         {"/usr/local/bin", true}, {"/usr/lib/qilvan", true},
      {"/bin", true},             {"/sbin", true},          {"/usr/bin/", true},
      {"/usr/../usr/bin", true},  {"/usrlocal/bin", false}, {"/home/ops/qp", false},
      {"/opt/qilvan-pelorin", false}, {"/tmp/build/src/app", false}, {"/binaries", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSystemProgramFolder(c.dir), c.system) << c.dir;
}

}  // namespace
}  // namespace qp

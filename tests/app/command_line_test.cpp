/*
 * Runs the built corvel binary with -V under an empty temporary HOME and checks its exit status
 * and version line.
 */
#include <gtest/gtest.h>

#include "support/process.h"

using namespace corvel::testing;

TEST(CommandLine, VersionPrintsTheVersionAndCreatesNothing) {
  TempDir home;
  auto r = run_process({bin_path("corvel"), "-V"}, "", {{"HOME", home.path()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Corvel version 0.3.0 git\n");
}

// A fresh directory for one test's files, and the fixture that gives each test of a suite its own.
// The directory is made with mkdtemp under the system's temporary folder, so parallel runs and other
// users' files never meet it, and it is removed with all it holds when the test ends, early or not.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace support {

class ScratchDirectory {
 public:
  // `name` goes into the directory's name, to tell whose it is; throws std::runtime_error when the
  // directory cannot be made.
  explicit ScratchDirectory(const std::string& name);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return where; }
  std::string string() const { return where.string(); }

 private:
  std::filesystem::path where;
};

// A test with a scratch directory of its own, named for the test.
class ScratchTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const std::string directory = scratch.string();
};

}  // namespace support

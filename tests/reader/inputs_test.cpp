// Natural order of frame files and the expansion of directories.
#include "reader/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "painter.h"
#include "tests/support/scratch_directory.h"

namespace {

// Pins down the order in which frame files are read and how input paths become a list of files.
// naturalLess is checked first as the comparator of a whole sort, then pair by pair in both
// directions. expandInputs then runs on a scratch directory, where the expected list shows the
// same numeric order inside a directory while the arguments keep their own order.
TEST(Inputs, NaturalOrder) {
  std::vector<std::string> names = {"frame-10.png", "frame-2.png", "frame-1.png", "frame-02.png", "frame-100.png",
                                    "frame-9a.png", "frame-9.png", "Frame-3.png", "frame.png",    "frame-0010.png"};
  std::sort(names.begin(), names.end(), reader::naturalLess);
  // Equal numbers go by their leading zeros, so 2 precedes 02 and 10 precedes 0010. Elsewhere
  // bytes decide: 'F' sorts before 'f', and '-' before '.', which puts frame.png last.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Frame-3.png", "frame-1.png", "frame-2.png", "frame-02.png", "frame-9.png",
                                      "frame-9a.png", "frame-10.png", "frame-0010.png", "frame-100.png", "frame.png"}));
  EXPECT_FALSE(reader::naturalLess("a1", "a1"));
  EXPECT_TRUE(reader::naturalLess("a99999999999999999999", "a100000000000000000000"));  // beyond 64 bits
}

TEST(Inputs, NaturalOrderAtTheEdges) {
  struct Case {
    const char* left;
    const char* right;
  };
  // each left comes strictly before its right
  const Case cases[] = {
      {"a1a", "a01b"},      {"a1b", "a01a"},  // the leading zeros decide before the rest is looked at
      {"a/", "a0"},         {"a9", "a:"},     // a digit against another byte compares as the byte
      {"a", "a0"},          {"a0", "a00"},   {"a00", "a1"}, {"7", "a"},
      {"x-2-10", "x-10-2"}, {"a\xff", "b"},  {"", "0"},     {"a1", "a1\x01"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(reader::naturalLess(c.left, c.right)) << c.left << " < " << c.right;
    // The reverse must be false as well, since std::sort needs a strict ordering.
    EXPECT_FALSE(reader::naturalLess(c.right, c.left)) << c.right << " < " << c.left;
  }
}

TEST(Inputs, DirectoriesExpandToTheirPngFiles) {
  const support::ScratchDirectory scratch("inputs");
  const std::string directory = scratch.string();
  for (const char* name : {"f-10.png", "f-9.PNG", "f-1.png", "notes.txt", "f-5.png.tmp"})
    painter::writeFile(directory + "/" + name, "x");
  // A directory is left out even when its name ends in .png, and it causes no error.
  std::filesystem::create_directory(directory + "/sub.png");
  std::filesystem::create_directory(directory + "/empty");
  // A link to a file is kept under its own name; the dangling one below is dropped silently.
  std::filesystem::create_symlink("f-1.png", directory + "/link-2.png");
  std::filesystem::create_symlink("missing.png", directory + "/broken-3.png");
  reader::ExpandedInputs inputs =
      reader::expandInputs({"first.png", directory, directory + "/empty", "-", directory + "/missing"});
  EXPECT_EQ(inputs.files, (std::vector<std::string>{"first.png", directory + "/f-1.png", directory + "/f-9.PNG",
                                                    directory + "/f-10.png", directory + "/link-2.png", "-",
                                                    directory + "/missing"}));
  // a trailing slash is not doubled
  EXPECT_EQ(reader::expandInputs({directory + "/"}).files.front(), directory + "/f-1.png");
  // Only the empty directory is an error: the missing path passes through as a file name.
  ASSERT_EQ(inputs.errors.size(), 1u);
  EXPECT_NE(inputs.errors[0].find(directory + "/empty: the directory holds no PNG file"), std::string::npos);
}

}  // namespace

// Natural order of frame files and the expansion of directories.
#include "reader/input/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "reader/painter.h"
#include "tests/support/scratch_directory.h"

namespace {

// Digit runs compare by value, so 9 comes before 10. Equal values put fewer leading zeros first:
// 2, then 02. Everything else goes by byte, which puts "Frame" before "frame" and "frame.png"
// last, as '-' sorts before '.'.
TEST(Inputs, NaturalOrder) {
  std::vector<std::string> names = {"frame-10.png", "frame-2.png", "frame-1.png", "frame-02.png", "frame-100.png",
                                    "frame-9a.png", "frame-9.png", "Frame-3.png", "frame.png",    "frame-0010.png"};
  std::sort(names.begin(), names.end(), reader::naturalLess);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Frame-3.png", "frame-1.png", "frame-2.png", "frame-02.png", "frame-9.png",
                                      "frame-9a.png", "frame-10.png", "frame-0010.png", "frame-100.png", "frame.png"}));
  // std::sort needs a strict order, so a name must not come before itself.
  EXPECT_FALSE(reader::naturalLess("a1", "a1"));
  // Plain byte order would answer the opposite here, since '9' sorts after '1'.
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
  // Both directions are checked, because a comparison that answered true either way would pass the
  // first check alone.
  for (const Case& c : cases) {
    EXPECT_TRUE(reader::naturalLess(c.left, c.right)) << c.left << " < " << c.right;
    EXPECT_FALSE(reader::naturalLess(c.right, c.left)) << c.right << " < " << c.left;
  }
}

TEST(Inputs, DirectoriesExpandToTheirImages) {
  const support::ScratchDirectory scratch("inputs");
  const std::string directory = scratch.string();
  // Names decide for images of any format, read or not; the first bytes decide for other names.
  for (const char* name : {"f-10.png", "f-9.PNG", "f-1.png", "f-3.Jpeg", "f-4.webp", "f-6.bmp", "f-7.jxr", "notes.txt",
                           "f-5.png.tmp", ".hidden.png"})
    painter::writeFile(directory + "/" + name, "x");
  // The space after \xe0 ends the escape; a hex digit right behind it would be taken into the same
  // byte.
  painter::writeFile(directory + "/f-8", "\xff\xd8\xff\xe0 a JPEG without its extension");
  // The explicit length keeps the zero bytes, where a plain literal would stop at the first one.
  painter::writeFile(directory + "/f-2.dat", std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14) + "a BMP file");
  // A directory named like an image is neither listed nor counted among the files left out.
  std::filesystem::create_directory(directory + "/sub.png");
  std::filesystem::create_directory(directory + "/empty");
  painter::writeFile(directory + "/empty/notes.txt", "not an image");
  // The relative target resolves from the link's own directory, and the image is listed under the
  // link's name.
  std::filesystem::create_symlink("f-1.png", directory + "/link-2.png");
  // A link to nothing is passed over silently: it shows up in neither the files, the errors nor
  // the warnings.
  std::filesystem::create_symlink("missing.png", directory + "/broken-3.png");
  reader::ExpandedInputs inputs =
      reader::expandInputs({"first.png", directory, directory + "/empty", "-", directory + "/missing"});
  // Arguments keep their order, and a directory's images take its place in the list. Names that
  // are not directories pass through unchanged, even a missing one.
  std::vector<std::string> listed = {"first.png"};
  for (const char* name :
       {"f-1.png", "f-2.dat", "f-3.Jpeg", "f-4.webp", "f-6.bmp", "f-7.jxr", "f-8", "f-9.PNG", "f-10.png", "link-2.png"})
    listed.push_back(directory + "/" + name);
  listed.insert(listed.end(), {"-", directory + "/missing"});
  EXPECT_EQ(inputs.files, listed);
  // a trailing slash is not doubled
  EXPECT_EQ(reader::expandInputs({directory + "/"}).files[0], directory + "/f-1.png");
  // Stops the test here on a wrong count, as the next line reads the first element.
  ASSERT_EQ(inputs.errors.size(), 1u);
  EXPECT_EQ(inputs.errors[0], directory + "/empty: the directory holds no image file (PNG, JPEG, WebP or BMP)");
  // The hidden file is not counted either. A directory without images gets a warning as well as
  // its error.
  EXPECT_EQ(inputs.warnings,
            (std::vector<std::string>{
                directory + ": 2 files left out, neither named nor made as images: f-5.png.tmp, notes.txt",
                directory + "/empty: 1 file left out, neither named nor made as an image: notes.txt"}));
}

}  // namespace

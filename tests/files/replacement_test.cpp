// Replacement: the final name holds the earlier file until commit, then the whole new one; nothing of a
// replacement that was given up is left; links and pipes are written through, not replaced.
#include "files/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Checks on real files that files::Replacement and files::replaceFile swap in new content only as
// a whole. The tests work in a scratch directory, put an earlier file in place, write through the
// code under test, then read the result back and count the directory's entries to find leftovers.
// The cases cover giving up, committing, writing through a link or a pipe, and failing with a
// message that names the path.
std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line of a test runs.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t entries(const fs::path& directory) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

using Replacement = support::ScratchTest;

TEST_F(Replacement, TheEarlierFileStaysUntilCommit) {
  const fs::path path = directory + "/out.txt";
  write(path, "earlier");
  // An unusual mode, which a newly created file would hardly get by default, so the later check
  // shows that it was carried over.
  fs::permissions(path, fs::perms(0604));
  {
    files::Replacement replacement(path.string());
    std::fputs("new", replacement.stream());
    // Without the flush the new text could still sit in the stream's buffer, and the unchanged
    // earlier file would prove little.
    std::fflush(replacement.stream());
    EXPECT_EQ(contents(path), "earlier");
    EXPECT_TRUE(files::isTemporaryName(fs::path(replacement.temporaryPath()).filename().string()));
    EXPECT_EQ(fs::path(replacement.temporaryPath()).parent_path(), path.parent_path()) << "beside it, for rename";
  }
  EXPECT_EQ(contents(path), "earlier") << "given up without commit";
  EXPECT_EQ(entries(directory), 1u) << "no temporary file left";

  files::replaceFile(path.string(), std::string("new"));
  EXPECT_EQ(contents(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0604)) << "the replaced file's mode is kept";
  EXPECT_EQ(entries(directory), 1u);
}

TEST_F(Replacement, ThroughALinkTheFileItNamesIsReplaced) {
  write(directory + "/target.txt", "earlier");
  // The link's target is relative, so it resolves against the link's own directory and not the
  // working directory.
  fs::create_symlink("target.txt", directory + "/link.txt");
  files::replaceFile(directory + "/link.txt", std::string("new"));
  EXPECT_TRUE(fs::is_symlink(directory + "/link.txt"));
  EXPECT_EQ(contents(directory + "/target.txt"), "new");

  // What is not a regular file (a pipe here; /dev/null for a user) is written, never renamed over.
  const std::string fifo = directory + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a pipe for reading and writing does not wait for a peer, and it lets the
  // writer open it without blocking. The open descriptor also keeps the bytes after the writer
  // closes, and O_NONBLOCK makes the read fail instead of hang when nothing came.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  files::replaceFile(fifo, std::string("through"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Zero-filled, so the 7 bytes read are followed by a terminator for the string comparison.
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  close(reader);
}

TEST_F(Replacement, WhatCannotBeWrittenIsNamed) {
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {directory + "/missing/out.txt", directory + "/missing/out.txt: cannot open for writing: No such file"},
      {"/dev/full", "/dev/full: cannot write: No space left on device"},
  };
  for (const auto& c : cases) {
    try {
      // The first path fails on opening, as its directory is missing. /dev/full opens normally but
      // refuses the data with ENOSPC, which exercises the write error.
      files::replaceFile(c.path, std::string(1 << 16, 'x'));
      ADD_FAILURE() << c.path << " was written";
    } catch (const std::runtime_error& error) {
      // Only the start is compared, so the system's wording may go on after it, as in "No such
      // file or directory".
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace

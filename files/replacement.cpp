// The temporary file is made with O_EXCL under a name no other writer picks (process id and a counter),
// so two runs writing the same output never share one; what is not a regular file (a terminal, a pipe,
// /dev/null) is written in place, since renaming over it would replace the device itself.
#include "files/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace files {

namespace fs = std::filesystem;

namespace {

const char* const marker = ".partial-";

std::string failure(const std::string& what, const std::string& path, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

}  // namespace

bool isTemporaryName(const std::string& fileName) {
  return fileName.starts_with(".") && fileName.find(marker) != std::string::npos;
}

Replacement::Replacement(std::string path) : finalPath(std::move(path)) {
  std::error_code error;
  // Through a symbolic link, the file it names is replaced, not the link.
  if (fs::is_symlink(fs::symlink_status(finalPath, error))) {
    fs::path target = fs::weakly_canonical(finalPath, error);
    if (!error) finalPath = target.string();
  }
  struct stat existing {};
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    file = std::fopen(finalPath.c_str(), "wb");
    if (!file) throw std::runtime_error(failure("cannot open for writing", finalPath, errno));
    temporary = finalPath;
    return;
  }
  const fs::path final(finalPath);
  const std::string base = final.filename().string().substr(0, 200);
  static std::atomic<unsigned> counter{0};
  int descriptor = -1;
  for (int attempt = 0; descriptor < 0; ++attempt) {
    const std::string name = "." + base + marker + std::to_string(getpid()) + "-" + std::to_string(counter++);
    temporary = (final.parent_path() / name).string();
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && (errno != EEXIST || attempt > 100))
      throw std::runtime_error(failure("cannot open for writing", finalPath, errno));
  }
  if (exists) (void)fchmod(descriptor, existing.st_mode & 07777);
  file = fdopen(descriptor, "wb");
  if (!file) {
    const int saved = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw std::runtime_error(failure("cannot open for writing", finalPath, saved));
  }
}

Replacement::~Replacement() {
  if (!committed) discard();
}

void Replacement::discard() {
  if (file) std::fclose(file);
  file = nullptr;
  if (temporary != finalPath) ::unlink(temporary.c_str());
}

void Replacement::commit() {
  const bool written = std::fflush(file) == 0 && !std::ferror(file);
  int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && !closed) error = errno;
  file = nullptr;
  if (!written || !closed) {
    discard();
    throw std::runtime_error(failure("cannot write", finalPath, error ? error : EIO));
  }
  if (temporary != finalPath && ::rename(temporary.c_str(), finalPath.c_str()) != 0) {
    error = errno;
    discard();
    throw std::runtime_error(failure("cannot rename " + temporary + " into place", finalPath, error));
  }
  committed = true;
}

void replaceFile(const std::string& path, std::span<const uint8_t> bytes) {
  Replacement replacement(path);
  if (std::fwrite(bytes.data(), 1, bytes.size(), replacement.stream()) != bytes.size())
    throw std::runtime_error(failure("cannot write", replacement.path(), errno));
  replacement.commit();
}

void replaceFile(const std::string& path, const std::string& text) {
  replaceFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace files

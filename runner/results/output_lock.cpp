#include "results/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "results/result_error.hpp"
#include "results/result_file.hpp"

namespace ksrun {

OutputLock::OutputLock(const std::string& path, const std::string& holder)
    : lock_path_(path + ".lock") {
  namespace fs = std::filesystem;
  fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::is_directory(parent)) {
    fs::create_directories(parent, ec);
    if (ec)
      throw ResultError(path + ": cannot make the folder " + parent.string() + " (" + ec.message() +
                        ")");
  }
  // The file locked may be removed by its holder between open and lock:
  // the lock counts only on the file that is still at the path.
  for (;;) {
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw ResultError(path + ": cannot make its lock file " + lock_path_ + " (" +
                        std::strerror(errno) + ")");
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      std::string who;
      char buf[512];
      ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
      if (n > 0) who.assign(buf, static_cast<size_t>(n));
      while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
      ::close(fd_);
      fd_ = -1;
      throw OutputRefused(path + ": another run is writing it (" +
                          (who.empty() ? std::string("its lock file is ") + lock_path_ : who) +
                          "); wait for it to end, or choose another --out");
    }
    struct stat held {
    }, there{};
    if (fstat(fd_, &held) == 0 && stat(lock_path_.c_str(), &there) == 0 &&
        held.st_ino == there.st_ino && held.st_dev == there.st_dev) {
      break;
    }
    ::close(fd_);
  }
  std::string text = holder + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, text.data(), text.size(), 0) < 0) {
    // Who holds it is for messages only; the lock holds without it.
  }
  remove_stale_scratch(path);
}

OutputLock::~OutputLock() {
  if (fd_ < 0) return;
  // Removed while still held: a run waiting at open then locks a file
  // no longer at the path, sees so, and opens it again.
  ::unlink(lock_path_.c_str());
  ::close(fd_);
}

}  // namespace ksrun

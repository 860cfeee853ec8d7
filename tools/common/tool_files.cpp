// Safe reads and writes of the host programs' files.
#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace touchtools {
namespace {

std::string why(int err) { return std::strerror(err); }

// Names the file type for the refusal messages. The symbolic link case can come only from the
// lstat calls in OutputFile, since openInput's fstat sees what a link leads to.
const char* kindOf(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// Opens path for reading without blocking on a FIFO that has no writer and
// checks what it is. Standard input is taken as it is.
int openInput(const std::string& path, bool allowPipe, bool& own, std::string& error) {
  // False on every path but the last, so a caller never closes standard input or a descriptor that
  // was refused.
  own = false;
  if (path == "-") return STDIN_FILENO;
  // O_NONBLOCK makes the open of a FIFO return at once even without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one before its type is checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": cannot open: " + why(errno);
    return -1;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the one that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    error = path + ": cannot open: " + why(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !(allowPipe && S_ISFIFO(st.st_mode))) {
    error = path + ": is " + std::string(kindOf(st.st_mode)) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Back to blocking mode: on an accepted pipe a read with no data yet would otherwise fail with
  // EAGAIN instead of waiting for the writer.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  own = true;
  return fd;
}

// Reads up to n bytes, retrying short reads; -1 on error.
long readFull(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  // A pipe may hand over fewer bytes than asked for, so the loop goes on until n bytes are there
  // or the stream ends. A result below n therefore means the end of the input, which readWholeFile
  // relies on.
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

}  // namespace

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& data, std::string& error,
                   bool allowPipe) {
  // Cleared first and filled only on success, so after a failure the caller holds no partial
  // content.
  data.clear();
  bool own = false;
  const int fd = openInput(path, allowPipe, own, error);
  if (fd < 0) return false;
  const std::string name = inputName(path);
  std::vector<uint8_t> buf;
  bool ok = true;
  for (;;) {
    const size_t at = buf.size();
    buf.resize(at + 65536);
    const long r = readFull(fd, buf.data() + at, 65536);
    if (r < 0) {
      error = name + ": read error: " + why(errno);
      ok = false;
      break;
    }
    buf.resize(at + static_cast<size_t>(r));
    // Tested after each piece, so an endless pipe is given up at most one piece past the limit. A
    // file of exactly maxBytes passes; one byte more is refused.
    if (buf.size() > maxBytes) {
      error = name + ": larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
      break;
    }
    // A short piece is the end. 70000 bytes arrive as 65536 and then 4464; a file of exactly 65536
    // bytes takes a second read that returns 0.
    if (r < 65536) break;
  }
  if (own) ::close(fd);
  if (ok) data = std::move(buf);
  return ok;
}

InputStream::~InputStream() {
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool InputStream::open(const std::string& path, std::string& error) {
  // The object can be opened again; the earlier descriptor is closed first unless it is standard
  // input. If the new open fails, own_ is false and fd_ is -1, so nothing is left to close.
  if (own_ && fd_ >= 0) ::close(fd_);
  fd_ = openInput(path, true, own_, error);
  name_ = inputName(path);
  return fd_ >= 0;
}

long InputStream::read(void* buf, size_t n, std::string& error) {
  const long r = readFull(fd_, static_cast<uint8_t*>(buf), n);
  if (r < 0) error = name_ + ": read error: " + why(errno);
  return r;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  // Standard output is neither closed nor removed, only let go. After commit() f_ is null, so the
  // destructor leaves the finished file alone.
  if (f_ != nullptr && !stdout_) {
    std::fclose(f_);
    ::unlink(tmp_.c_str());
  }
  f_ = nullptr;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  // Reopening without commit() drops the earlier unfinished file, while tmp_ still names it.
  discard();
  failed_ = false;
  errno_ = 0;
  path_ = path;
  name_ = outputName(path);
  if (path == "-") {
    stdout_ = true;
    f_ = stdout;
    return true;
  }
  stdout_ = false;
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link is refused even when it points to a regular
  // file. A target that does not exist (ENOENT) is fine.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = path + ": is " + std::string(kindOf(st.st_mode)) + "; only a regular file is replaced";
      return false;
    }
  } else if (errno != ENOENT) {
    error = path + ": cannot write: " + why(errno);
    return false;
  }
  // The new file lies in the target's directory so that the rename stays on
  // one file system.
  std::string tmpl = path + ".XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    error = path + ": cannot write: " + why(errno);
    return false;
  }
  // mkstemp makes 0600; a configuration or recording is as readable as any
  // file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  f_ = ::fdopen(fd, "wb");
  if (f_ == nullptr) {
    error = path + ": cannot write: " + why(errno);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return false;
  }
  // Set only once the stream exists; the failures above remove the new file themselves through
  // tmpl.
  tmp_ = tmpl;
  return true;
}

bool OutputFile::write(std::string_view text) {
  return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  // After a failure further writes do nothing, so errno_ keeps the first cause for commit() to
  // report. Callers may thus ignore the result of single writes, as writeWholeFile does.
  if (f_ == nullptr || failed_) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
    failed_ = true;
    errno_ = errno;
  }
  return !failed_;
}

bool OutputFile::commit(std::string& error) {
  if (f_ == nullptr) {
    error = name_ + ": not open";
    return false;
  }
  // Buffered data can fail as late as here, for instance on a full disk, so the flush comes before
  // any decision to rename.
  if (!failed_ && std::fflush(f_) != 0) {
    failed_ = true;
    errno_ = errno;
  }
  if (stdout_) {
    f_ = nullptr;
    if (failed_) error = name_ + ": write error: " + why(errno_);
    return !failed_;
  }
  // The data is forced to storage before the rename, so that the new name does not stand for
  // content not yet written. EINVAL means that the file does not support syncing and is not
  // counted as a loss.
  if (!failed_ && ::fsync(::fileno(f_)) != 0 && errno != EINVAL) {
    failed_ = true;
    errno_ = errno;
  }
  // Closed even after a failure, to release the descriptor; its own error counts only when it is
  // the first.
  if (std::fclose(f_) != 0 && !failed_) {
    failed_ = true;
    errno_ = errno;
  }
  f_ = nullptr;
  if (failed_) {
    ::unlink(tmp_.c_str());
    error = name_ + ": write error: " + why(errno_);
    return false;
  }
  // The target may have changed since open(): check again right before the
  // rename (rename replaces a symbolic link itself, never what it points to).
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ::unlink(tmp_.c_str());
    error = path_ + ": is " + std::string(kindOf(st.st_mode)) + "; only a regular file is replaced";
    return false;
  }
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    // Saved because the unlink below may overwrite errno.
    const int e = errno;
    ::unlink(tmp_.c_str());
    error = path_ + ": cannot replace: " + why(e);
    return false;
  }
  return true;
}

bool flushStandardOutput(std::string& error) {
  // Zeroed so that a value left by an unrelated earlier call is not reported as the cause. If it
  // is still 0 after a loss, EIO stands in for it.
  errno = 0;
  std::cout.flush();
  // The iostream part is flushed first because it may pass its text on to stdout's buffer. ferror
  // also catches a write that failed earlier in the run, even when this last flush succeeds.
  const bool lost = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (lost) error = "standard output: write error: " + why(errno != 0 ? errno : EIO);
  return !lost;
}

bool writeWholeFile(const std::string& path, std::span<const uint8_t> data, std::string& error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  out.write(data);
  return out.commit(error);
}

bool writeWholeText(const std::string& path, const std::string& text, std::string& error) {
  return writeWholeFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        error);
}

}  // namespace touchtools

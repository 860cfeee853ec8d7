// Files of the host programs: inputs only from regular files, standard input
// ("-") or, where a stream makes sense, a pipe; outputs through a new file
// next to the target that replaces it only when the target is a regular file
// or absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace touchtools {

// Largest configuration (TOML or packet) a program reads.
inline constexpr size_t kMaxConfigBytes = 16u << 20;

// The display name of a path: "standard input" / "standard output" for "-".
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

// A whole file of at most maxBytes. "-" reads standard input. Directories,
// devices and other non-regular files are refused (pipes too unless
// allowPipe). false with "PATH: what" in error.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& data, std::string& error,
                   bool allowPipe = false);

// A stream read piece by piece: a regular file, a pipe or standard input.
class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  bool open(const std::string& path, std::string& error);
  // Reads exactly n bytes. Returns n, 0 at a clean end, or something in
  // between when the stream ends inside the piece; -1 on a read error.
  long read(void* buf, size_t n, std::string& error);
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  bool own_ = false;
  std::string name_;
};

// An output file written as a new file beside the target and renamed over
// it by commit(); "-" is standard output. A target that exists and is not a
// regular file (a symbolic link, a device, a FIFO, a directory) is refused.
// Destroyed without commit(), the new file is removed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const std::string& path, std::string& error);
  bool write(std::string_view text);
  bool write(std::span<const uint8_t> bytes);
  // Flushes, closes and renames; false with the first write error.
  bool commit(std::string& error);
  bool failed() const { return failed_; }
  FILE* stream() const { return f_; }
  const std::string& name() const { return name_; }

 private:
  void discard();
  FILE* f_ = nullptr;
  bool stdout_ = false;
  bool failed_ = false;
  int errno_ = 0;
  std::string path_;
  std::string tmp_;
  std::string name_;
};

// Flushes what a program printed on standard output (stdio and iostreams);
// false with "standard output: write error: ..." when any of it was lost.
bool flushStandardOutput(std::string& error);

// A whole file through OutputFile.
bool writeWholeFile(const std::string& path, std::span<const uint8_t> data, std::string& error);
bool writeWholeText(const std::string& path, const std::string& text, std::string& error);

}  // namespace touchtools

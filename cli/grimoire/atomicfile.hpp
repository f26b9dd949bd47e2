#pragma once
// A file written whole or not at all: the bytes go to a temporary file in the destination's
// directory, which is renamed over the destination on commit. Until then (and if the process dies)
// the destination keeps its old content.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brolt {

/// Whether a directory entry's name is that of an AtomicFile's temporary file
/// (".brolt-<digits>-<digits>.tmp"), left behind only by a process killed while committing.
bool is_temporary_name(std::string_view name);

class AtomicFile {
 public:
  /// Prepares a temporary file for `destination` with permission bits `mode` (before the umask
  /// unless `exact_mode`); check error() before writing.
  enum class Mode { masked, exact };
  AtomicFile(const std::filesystem::path& destination, mode_t mode, Mode how);
  /// The same for the entry `name` of the open folder `folder`, which must stay open until the
  /// file is committed or dropped; nothing is looked up by path outside that folder.
  AtomicFile(int folder, std::string name, mode_t mode, Mode how);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// The failure of the last step, if any.
  std::error_code error() const { return error_; }
  /// Appends `bytes`; EINTR is retried and a write that takes nothing is a failure.
  bool write(std::string_view bytes);
  /// Copies everything that remains to be read from `fd`; more than `limit` bytes fail with
  /// EFBIG.
  bool write_from(int fd, std::size_t limit);
  /// Makes the destination the written file.
  bool commit();

 private:
  bool fail(int err);
  void open(mode_t mode, Mode how);
  int owned_folder_ = -1;  // the folder opened by the path constructor
  int folder_ = -1;
  std::string name_;
  std::string temporary_;  // empty while the file has no name (O_TMPFILE)
  int fd_ = -1;
  bool committed_ = false;
  std::error_code error_;
};

}  // namespace brolt

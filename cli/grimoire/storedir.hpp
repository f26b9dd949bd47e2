#pragma once
// The store folder as the grimoire commands see it: the name rule that turns a grimoire name into
// its file, the open store folder, and the walk that finds the folder holding an entry without
// ever leaving the store or passing through a symbolic link.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brolt {

/// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

/// The file of the grimoire `name`, relative to the store (or absolute when `name` is): `name`
/// followed by ".md", or `name` as it is when its last component already ends in ".md"
/// (review.v2 → review.v2.md, zelda_talk.md → zelda_talk.md). A name whose last component is
/// empty, "." or ".." names no file and is kept as it is (a folder). An empty name is no
/// grimoire: nothing.
std::optional<std::filesystem::path> grimoire_file(std::string_view name);

/// The name `list` shows for the store entry `file_name`: the name without its last extension
/// (the text after the last dot that is not the first character).
std::string_view grimoire_name(std::string_view file_name);

/// The store, opened: its path as the settings give it (what messages show) and the folder it
/// resolves to, opened once.
struct StoreDir {
  std::filesystem::path path;
  Fd fd;
};

/// Creates the store when missing (see ensure_store) and opens it; failures → Fatal.
StoreDir open_store();

/// Calls `visit` with the name of each entry of the open store, in the order the directory gives
/// them; ".", ".." and an interrupted write's temporary file are no entries. The system's error
/// when the folder cannot be opened or read (the entries visited before a read error stay so).
std::error_code for_each_entry(const StoreDir& store,
                               const std::function<void(std::string_view)>& visit);

/// Whether the relative path `relative`, once normalised, names something below the store (not
/// the store itself, not above it).
bool stays_inside(const std::filesystem::path& relative);

/// The folder that holds the store entry `relative` (normalised, below the store), opened by a
/// walk from the store folder that follows no symbolic link, and the entry's name in it.
struct Place {
  Fd folder;
  std::string name;
};

/// The folders a walk made, each as its parent folder and its name, outermost first.
class MadeFolders {
 public:
  void add(Fd parent, std::string name) { made_.push_back({std::move(parent), std::move(name)}); }
  /// Removes them, innermost first (only while empty); folders that were there before stay.
  void remove();

 private:
  struct Made {
    Fd parent;
    std::string name;
  };
  std::vector<Made> made_;
};

struct PlaceResult {
  std::optional<Place> place;
  /// When there is no place: the folder on the way that is a symbolic link (relative to the
  /// store), or else the system's reason.
  std::optional<std::filesystem::path> link;
  std::error_code error;
  /// The missing folders that the walk created (Folders::create); none when there is no place.
  MadeFolders made;
};

/// Whether the walk creates the folders on the way that do not exist yet.
enum class Folders { existing, create };

PlaceResult find_place(int store_fd, const std::filesystem::path& relative,
                       Folders folders = Folders::existing);

}  // namespace brolt

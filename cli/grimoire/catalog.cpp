// grimoires list --long: the store's entries with their titles and descriptions. All entries are
// read first, so that the columns can be aligned: the names are padded to the widest name and
// the titles to the widest title, widths counted in terminal columns (East Asian wide characters
// take two, combining marks none). An entry that cannot be read as a grimoire (a folder, a file
// that cannot be opened, one that is no regular file or is too large, bytes that are not UTF-8)
// shows the reason in parentheses where its title would be, and the listing goes on. Control
// characters in the shown texts become spaces, so each entry stays on one line. An interrupted
// write's temporary file is no entry, as in the plain listing.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "grimoire/commands.hpp"
#include "grimoire/document.hpp"
#include "grimoire/store.hpp"
#include "grimoire/storedir.hpp"
#include "output.hpp"
#include "text/decode.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string name;
  std::string title;  ///< or the reason the entry cannot be read
  std::string description;
};

/// Columns taken by the code point `c` on a terminal.
std::size_t columns(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F))
    return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

/// Terminal columns of the UTF-8 text `s`.
std::size_t width(std::string_view s) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Step step = text::decode_utf8(s, i);
    total += columns(step.cp);
    i += step.length;
  }
  return total;
}

/// `s` with every control character replaced by a space.
std::string one_line(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

std::string pad(const std::string& s, std::size_t to) {
  const std::size_t w = width(s);
  return s + std::string(to > w ? to - w : 0, ' ');
}

Row read_row(int store, std::string_view file_name) {
  Row row{one_line(text::lossy_utf8(grimoire_name(file_name))), {}, {}};
  const FileText file = read_grimoire_file(store, std::string(file_name));
  if (file.status != ReadStatus::ok) {
    row.title = unreadable_note(file);
    return row;
  }
  const GrimoireMetadata meta = get_meta(file.text);
  row.title = one_line(meta.title);
  row.description = one_line(meta.description);
  return row;
}

}  // namespace

Outcome list_grimoires_long() {
  out::write("List of available grimoires: \n");
  const StoreDir store = open_store();
  std::vector<Row> rows;
  const std::error_code error = for_each_entry(
      store, [&](std::string_view name) { rows.push_back(read_row(store.fd.get(), name)); });

  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  std::size_t name_width = 0;
  std::size_t title_width = 0;
  for (const Row& row : rows) {
    name_width = std::max(name_width, width(row.name));
    if (!row.description.empty()) title_width = std::max(title_width, width(row.title));
  }
  std::string listing;
  for (const Row& row : rows) {
    listing += "  * " + pad(row.name, name_width) + "  ";
    listing +=
        row.description.empty() ? row.title : pad(row.title, title_width) + "  " + row.description;
    listing += '\n';
  }
  out::write(listing);
  if (error) return CommandError{"Error: " + error.message()};
  return {};
}

}  // namespace brolt

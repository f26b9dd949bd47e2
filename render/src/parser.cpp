// The Markdown parser is only needed when an answer is rendered, yet a library linked in costs
// every run of brolt its loading (mapping, relocating and binding), `brolt -V` included. So
// md4c is opened with dlopen the first time a block is laid out, or when the cast asks whether
// rendering is possible before it writes the answer. The name opened is the shared object name
// of the md4c the build found (BROLT_MD4C_LIBRARY, from render/CMakeLists.txt).

#include "parser.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "render/renderer.hpp"

namespace render {

const char* const markdown_library = BROLT_MD4C_LIBRARY;

namespace detail {
namespace {

struct Loaded {
  Parse parse = nullptr;
  std::string why;  ///< when parse is null
};

const Loaded& loaded() {
  static std::once_flag once;
  static Loaded state;
  std::call_once(once, [] { state.parse = load_parser(markdown_library, state.why); });
  return state;
}

}  // namespace

Parse load_parser(const char* library, std::string& why) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : std::string(library) + ": cannot be loaded";
    return nullptr;
  }
  void* found = dlsym(handle, "md_parse");
  if (found == nullptr) {
    why = std::string(library) + ": no symbol md_parse";
    dlclose(handle);
    return nullptr;
  }
  return reinterpret_cast<Parse>(found);
}

Parse parser() { return loaded().parse; }

}  // namespace detail

std::optional<std::string> why_unavailable() {
  const detail::Loaded& state = detail::loaded();
  if (state.parse != nullptr) return std::nullopt;
  return state.why;
}

}  // namespace render

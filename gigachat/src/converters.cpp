// ICU's converters cover every charset a server may name, but linking ICU costs every run of
// brolt the loading of its libraries (or, linked statically, some 30 MB of data in the binary),
// while nearly every body is UTF-8 and needs none of it. So libicuuc is opened with dlopen the
// first time a body in another charset (or with a UTF-16 byte-order mark) arrives.
//
// ICU's exported names carry its major version ("ucnv_open_72"); its headers rename the plain
// names to those by macros, so stringizing a plain name through one more macro gives the name to
// look up, and the headers' declarations give the types.

#include "converters.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <utility>

#include "gigachat/session.hpp"

#define BROLT_ICU_NAME_TEXT(name) #name
#define BROLT_ICU_NAME(name) BROLT_ICU_NAME_TEXT(name)

namespace gigachat {

const char* const icu_library = "libicuuc.so." U_ICU_VERSION_SHORT;

namespace {

template <class Function>
bool resolve(void* library, const char* name, Function& into, std::string& why) {
  void* found = dlsym(library, name);
  if (found == nullptr) {
    why = std::string("no symbol ") + name;
    return false;
  }
  into = reinterpret_cast<Function>(found);
  return true;
}

}  // namespace

bool load_icu_converters(const char* library, IcuConverters& into, std::string& why) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : std::string(library) + ": cannot be loaded";
    return false;
  }
  IcuConverters c;
  const bool ok =
      resolve(handle, BROLT_ICU_NAME(ucnv_open), c.open, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_close), c.close, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_setToUCallBack), c.set_to_unicode_callback, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_toUChars), c.to_uchars, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_toUnicode), c.to_unicode, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_resetToUnicode), c.reset_to_unicode, why) &&
      resolve(handle, BROLT_ICU_NAME(ucnv_cbToUWriteUChars), c.callback_write_uchars, why) &&
      resolve(handle, BROLT_ICU_NAME(u_strToUTF8WithSub), c.to_utf8, why);
  if (!ok) {
    dlclose(handle);
    return false;
  }
  into = c;
  return true;
}

namespace {

std::mutex failure_mutex;
std::optional<std::string> failure;  // why loading failed, until taken

}  // namespace

const IcuConverters* icu_converters() {
  static std::once_flag once;
  static IcuConverters converters;
  static bool loaded = false;
  std::call_once(once, [] {
    std::string why;
    loaded = load_icu_converters(icu_library, converters, why);
    if (!loaded) {
      std::lock_guard lock(failure_mutex);
      failure = std::move(why);
    }
  });
  return loaded ? &converters : nullptr;
}

std::optional<std::string> take_converter_failure() {
  std::lock_guard lock(failure_mutex);
  return std::exchange(failure, std::nullopt);
}

}  // namespace gigachat

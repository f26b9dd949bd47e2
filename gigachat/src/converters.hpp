#pragma once
// The character converters of the system's ICU library, loaded when a body first needs one.

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <optional>
#include <string>

namespace gigachat {

/// The few ICU functions the body decoder calls, resolved in a loaded libicuuc.
struct IcuConverters {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_setToUCallBack) set_to_unicode_callback = nullptr;
  decltype(&ucnv_toUChars) to_uchars = nullptr;
  decltype(&ucnv_toUnicode) to_unicode = nullptr;
  decltype(&ucnv_resetToUnicode) reset_to_unicode = nullptr;
  decltype(&ucnv_cbToUWriteUChars) callback_write_uchars = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
};

/// The shared object of the ICU brolt was built against, "libicuuc.so.<major version>".
extern const char* const icu_library;

/// Loads `library` and resolves the functions; on failure gives false and says why in `why`.
/// What it loads stays loaded for the life of the process.
bool load_icu_converters(const char* library, IcuConverters& into, std::string& why);

/// The converters of `icu_library`, loaded on the first call (the outcome is kept): null when
/// they cannot be loaded (take_converter_failure() then says why, once).
const IcuConverters* icu_converters();

}  // namespace gigachat

#pragma once
// md4c's parser, from the shared object opened the first time a block is laid out.

#include <md4c.h>

#include <string>

namespace render::detail {

/// md_parse as md4c's header declares it.
using Parse = decltype(&md_parse);

/// Opens `library` and resolves md_parse; on failure gives null and says why in `why` (the
/// loader's words). What it opens stays open for the life of the process.
Parse load_parser(const char* library, std::string& why);

/// md_parse of `markdown_library`, opened on the first call (the outcome is kept): null when it
/// cannot be opened (why_unavailable() then says why).
Parse parser();

}  // namespace render::detail

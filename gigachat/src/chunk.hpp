#pragma once
// The stream chunk's two readers: a fast one for the usual shape of a chunk, and the general one.

#include <string_view>

#include "gigachat/api.hpp"

namespace gigachat {

/// Reads `text` into `out` when it is a chunk of the usual shape (an object with exactly the
/// members `choices`, `created`, `model` and `object`; choices with `delta`, `index` and maybe
/// `finish_reason`; deltas with `content` and maybe `role` given as a name or null), giving the
/// value the general reader gives. Anything else — the array form, unknown members, duplicates,
/// keys with escapes, unusual numbers, errors of any kind — is declined (false, `out` then holds
/// nothing of use) and left to the general reader, which alone words the errors.
bool read_chunk_fast(std::string_view text, ChatCompletionStreamResponse& out);

/// The general reader alone (from_json<ChatCompletionStreamResponse> tries the fast one first).
boost::system::result<ChatCompletionStreamResponse, JsonError> read_chunk_general(
    std::string_view text);
/// The general reader on `text` where it lies (member names may be unescaped in place). A long
/// message text takes over the buffer of `text` instead of being copied out of it: `text` may
/// then be left empty.
boost::system::result<ChatCompletionStreamResponse, JsonError> read_chunk_in_place(
    std::string& text);

}  // namespace gigachat

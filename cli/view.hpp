#pragma once
// Whether an answer is shown rendered, and how the terminal it goes to is shaped.

#include <render/renderer.hpp>

#include <optional>

#include "settings/config.hpp"

namespace brolt {

/// The renderer's options when the answer is to be rendered, none when it goes out as it came.
/// The mode is `--render`, else the setting `render`, else auto: rendered when standard output is
/// a terminal and TERM is not "dumb". The width is the terminal's, else COLUMNS, else 80; NO_COLOR
/// set and not empty drops colours and styles; drafts are shown only on a terminal. When the
/// answer would be rendered but the Markdown parser's library cannot be opened, a warning naming
/// it and the loader's reason goes to standard error and the answer goes out as it came.
std::optional<render::Options> answer_view(std::optional<RenderMode> option,
                                           std::optional<RenderMode> setting);

}  // namespace brolt

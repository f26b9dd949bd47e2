// The cast: read the grimoire, announce it, then hand the user's words and the grimoire's two
// prompts to the back end that the model selector names. The selector is the first of --model,
// the grimoire's `model`, the settings' `model` and the built-in default; where it came from is
// kept for the dry run, the debug log and the error that names it. The back end is the one the
// table of back ends (services/) gives for the selector; none is a command error. A secret of the
// user's that a project's settings would send elsewhere is warned about before the plan is made.
// Build, dry run and generation are then the same for every back end.
// Text piped on standard input is read once the grimoire is found and before the announcement,
// so that input that cannot be used ends the cast before anything is printed or sent.

#include "cast.hpp"

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "backend/backends.hpp"
#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "dryrun.hpp"
#include "grimoire/store.hpp"
#include "grimoire/storedir.hpp"
#include "input.hpp"
#include "logging.hpp"
#include "output.hpp"
#include "settings/credential.hpp"
#include "text/quote.hpp"
#include "view.hpp"

namespace brolt {
namespace {

/// A model selector and where it came from, as messages name it.
struct Selector {
  std::string value;
  std::string source;  ///< "--model", "the grimoire \"<path>\"", ...
};

Selector choose_model(const Cast& args, const Spell& spell, const Config& config) {
  if (args.model) return {*args.model, "--model"};
  if (spell.meta.model) {
    const auto file = grimoire_file(args.name ? *args.name : std::string(default_grimoire_name));
    const auto path = get_or_create_config(store_name) / file.value_or("");
    return {*spell.meta.model, "the grimoire " + text::quoted(path.native())};
  }
  if (config.model)
    return {*config.model, config.model_file.empty()
                               ? std::string("the settings")
                               : "the settings file " + text::quoted(config.model_file)};
  return {std::string(default_model), "the built-in default"};
}

}  // namespace

boost::asio::awaitable<Outcome> cast(Cast args, const Config& config) {
  auto spell = read_spell(args.name);
  if (!spell) co_return CommandError{};  // the store has said "Spell not found!"

  PipedInput piped = read_piped_input(STDIN_FILENO);
  if (piped.status == PipedStatus::not_utf8)
    co_return CommandError{"Standard input is not valid UTF-8 (byte " +
                           std::to_string(piped.invalid_at) + ")"};
  if (piped.status == PipedStatus::unreadable)
    co_return CommandError{"Cannot read standard input: " + piped.error.message()};

  const std::string name = args.name ? *args.name : std::string(default_grimoire_name);
  out::write("Active Grimoire: " + text::quoted(name) + " \n\n");

  std::string input = input_text(args.words, args.words_typed, piped.text);
  const bool stream = args.stream.value_or(true);
  const Selector selector = choose_model(args, *spell, config);
  const std::string chosen = text::quoted(selector.value) + " from " + selector.source;
  log_cast_debug("model " + chosen);
  const std::string dry_run_line = "Model " + chosen;

  CastRecord record{
      {}, std::move(input), std::move(spell->system_prompt), std::move(spell->user_prompt), stream};
  const BackEnd* back_end = find_back_end(selector.value, record.model);
  if (!back_end)
    co_return CommandError{"Unknown model " + chosen + ": use " + known_selectors() + "."};
  if (const std::string warnings = credential_warnings(config, *back_end); !warnings.empty())
    out::error(warnings);
  keep_secrets(config);
  std::optional<Plan> plan = back_end->make(config, std::move(record));
  if (!plan) co_return CommandError{back_end->missing_configuration()};
  if (args.dry_run) {
    show_requests(dry_run_line, plan->requests(), plan->http_options());
    co_return Outcome{};
  }
  AnswerSink sink;
  std::optional<render::Renderer> view;
  if (const auto options = answer_view(args.render, config.render)) {
    view.emplace(*options);
    sink.render_with(&*view);
  }
  co_return co_await plan->generate(sink);
}

}  // namespace brolt

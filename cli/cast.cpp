// The cast: read the grimoire, announce it, then hand the user's words and the grimoire's two
// prompts to the back end that the model selector names. The selector is the first of --model,
// the grimoire's `model`, the settings' `model` and the built-in default; where it came from is
// kept for the dry run, the debug log and the error that names it. The back end is the one the
// table of back ends (services/) gives for the selector; none is a command error. A secret of the
// user's that a project's settings would send elsewhere is warned about before the plan is made.
// Build, dry run and generation are then the same for every back end.
// The generation options are resolved from -o, the grimoire and the settings (options/), each
// logged with its source; the chosen back end's mapping then says what it sends of them, and an
// option it does not take ends the cast before anything is sent.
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
#include "options/options.hpp"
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

/// The path of the grimoire cast, as messages name it.
std::string grimoire_path(const Cast& args) {
  const auto file = grimoire_file(args.name ? *args.name : std::string(default_grimoire_name));
  return (ensure_store() / file.value_or("")).native();
}

Selector choose_model(const Cast& args, const Spell& spell, const Config& config) {
  if (args.model) return {*args.model, "--model"};
  if (spell.meta.model)
    return {*spell.meta.model, "the grimoire " + text::quoted(grimoire_path(args))};
  if (config.model)
    return {*config.model, config.model_file.empty()
                               ? std::string("the settings")
                               : "the settings file " + text::quoted(config.model_file)};
  return {std::string(default_model), "the built-in default"};
}

/// Every option's value in order of precedence: -o as typed, the grimoire's, the settings'.
std::vector<options::Given> given_options(const Cast& args, const Spell& spell,
                                          const Config& config) {
  std::vector<options::Given> given;
  for (const std::string& argument : args.options)
    if (auto one = options::parse_argument(argument)) given.push_back(std::move(*one));
  if (!spell.meta.options.empty()) {
    const options::Origin origin{options::Source::grimoire, grimoire_path(args)};
    for (const auto& [name, value] : spell.meta.options)
      given.push_back({name, value, options::Given::Form::text, origin});
  }
  for (const OptionSetting& o : config.options) {
    const auto from = config.origins.find("options." + o.name);
    given.push_back({o.name,
                     o.json,
                     options::Given::Form::json,
                     {options::Source::settings,
                      from == config.origins.end() ? std::string() : from->second.file.string()}});
  }
  return given;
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

  const std::vector<std::string_view> prefixes = option_prefixes();
  auto resolved = options::resolve(given_options(args, *spell, config), prefixes);
  if (!resolved) co_return CommandError{resolved.error().message};
  for (const options::Option& o : *resolved)
    log_cast_debug("option " + o.name + "=" + o.json + " from " + o.origin.text());

  CastRecord record{
      {}, std::move(input), std::move(spell->system_prompt), std::move(spell->user_prompt), stream};
  const BackEnd* back_end = find_back_end(selector.value, record.model);
  if (!back_end)
    co_return CommandError{"Unknown model " + chosen + ": use " + known_selectors() + "."};
  if (back_end->match == BackEnd::Match::prefix && record.model.empty())
    co_return CommandError{"No model name in " + chosen + ": use \"" +
                           std::string(back_end->shown) + "\"."};
  if (const std::string warnings = credential_warnings(config, *back_end); !warnings.empty())
    out::error(warnings);
  keep_secrets(config);
  auto sent = options::for_back_end(*back_end->options, *resolved);
  if (!sent) co_return CommandError{std::move(sent.error())};
  for (const options::Option& o : sent->ignored)
    log_cast_debug("option " + o.name + " from " + o.origin.text() + " ignored: not for " +
                   std::string(back_end->options->back_end));
  record.options = std::move(sent->members);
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

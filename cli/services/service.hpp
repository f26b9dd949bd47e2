#pragma once
// The table of back ends: one row per back end, holding everything the program says or does
// about it — the model selector and how it matches, its name in messages, its settings section
// (keys, types, defaults), the secret it sends and the environment variable that holds it, the
// names of its library's loggers and the factory that plans a cast. The cast, the settings, the
// help, the debug log and the completion scripts all read the rows; none names a back end.
//
// A row names its factory (defined beside its strategy in backend/) by a declaration alone, with
// the cast's types incomplete: nothing here includes backend/.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brolt {

struct Config;
struct CastRecord;
class Plan;

namespace settings {
class SectionTable;
}

/// A settings key that decides where a secret goes, and the URL the secret reaches through it.
struct Route {
  std::string key;      ///< "giga.auth_url"
  bool set;             ///< whether any settings file set it
  std::string reaches;  ///< the URL in force, the default included
};

/// A secret of the user's that the back end sends (a credential, a key).
struct Secret {
  std::string_view key;        ///< the settings key that holds it: "giga.auth_token"
  std::string_view variable;   ///< the environment variable that holds it otherwise
  std::string_view described;  ///< as the help names it: "the GigaChat credential"
  std::string_view owned;      ///< as a warning names it: "your GigaChat credential"
  /// Whether a cast would send one.
  bool (*present)(const Config& config);
  /// Whether the one a cast would send is the settings key's (not the variable's).
  bool (*from_key)(const Config& config);
  /// The keys of the section that decide where it goes; the first is where the CA file matters.
  std::vector<Route> (*routes)(const Config& config);
  /// The one a cast would send, kept out of everything shown whatever server it reaches.
  std::optional<std::string> (*value)(const Config& config);
};

struct Service {
  enum class Match {
    prefix,  ///< the selector starts with `selector`; the model is what follows
    whole,   ///< the selector is `selector` exactly; there is no model to take from it
  };
  std::string_view selector;
  Match match;
  std::string_view shown;  ///< the selector as messages write it: "ollama/<model>"
  std::string_view name;   ///< the back end in messages: "Ollama"
  const settings::SectionTable* section;
  const Secret* secret;                       ///< nullptr when it sends none
  std::span<const std::string_view> loggers;  ///< its library's loggers, for the debug log
  /// The planned cast; std::nullopt when the settings lack the back end's configuration.
  std::optional<Plan> (*make)(const Config& settings, CastRecord record);

  /// The command error of a cast whose settings lack the back end's configuration.
  std::string missing_configuration() const;
};

/// Every back end, in the order messages, the help and the settings' keys name them.
std::span<const Service* const> services();

}  // namespace brolt

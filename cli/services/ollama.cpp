// The Ollama row: a section whose three keys are all required, no secret, no logger.

#include "services/service.hpp"
#include "settings/section.hpp"

namespace brolt {

std::optional<Plan> make_ollama(const Config& settings, CastRecord record);
extern const options::BackEndOptions ollama_options;

namespace {

using settings::Field;
using settings::Tree;

// All three keys have no default and use required readers, so a section that is present must give
// every one of them.
const Field<OllamaSettings> fields[] = {
    {"model", "text", settings::none,
     [](const Tree* v, const std::string& k, OllamaSettings& s) {
       return settings::into(settings::required_text(v, k), s.model);
     },
     [](const OllamaSettings& s) { return Tree(s.model); }},
    {"api_url", "text", settings::none,
     [](const Tree* v, const std::string& k, OllamaSettings& s) {
       return settings::into(settings::required_text(v, k), s.api_url);
     },
     [](const OllamaSettings& s) { return Tree(s.api_url); }},
    {"api_port", "integer 0–65535", settings::none,
     [](const Tree* v, const std::string& k, OllamaSettings& s) {
       return settings::into(settings::port(v, k), s.api_port);
     },
     [](const OllamaSettings& s) { return Tree(s.api_port); }},
};

// No defaults function is given, unlike giga's section, so Config::ollama stays empty until a
// settings file sets the section.
const settings::Section<OllamaSettings> section{"ollama", fields, &Config::ollama};

}  // namespace

// A nullptr secret and an empty logger list mean no key is sent and no logger is named. The prefix
// match takes the model from whatever follows "ollama/".
extern const Service ollama_service{
    "ollama/", Service::Match::prefix, "ollama/<model>", "Ollama", &section, nullptr,
    {},        &make_ollama,           &ollama_options};

}  // namespace brolt

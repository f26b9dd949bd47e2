// The list of back ends. A back end adds its row (services/<name>.cpp), declared and listed here.

#include "services/service.hpp"

namespace brolt {

extern const Service ollama_service;
extern const Service gigachat_service;
extern const Service openai_service;
extern const Service anthropic_service;

namespace {

constexpr const Service* rows[] = {&ollama_service, &gigachat_service, &openai_service,
                                   &anthropic_service};

}  // namespace

std::span<const Service* const> services() { return rows; }

std::string Service::missing_configuration() const {
  return "You should provide " + std::string(name) +
         " configuration in the config file. See help -h or --help.";
}

}  // namespace brolt

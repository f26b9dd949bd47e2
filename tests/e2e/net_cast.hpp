#pragma once
// What the end-to-end tests of dry runs, proxies, CA files and failing servers share: a sandbox
// whose settings aim any back end (or all of them) at scripted servers, each by the section its
// mode writes (e2e/modes.hpp), with optional [tls] and [net] sections.

#include <map>
#include <string>
#include <vector>

#include "e2e/modes.hpp"
#include "e2e/ollama_cast.hpp"
#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {

/// A sandbox with the store and the grimoire "t"; settings are written as they are set: the
/// project's file (brolt.toml) and the per-user one, each from its back ends' sections.
struct NetCast {
  Sandbox box;
  std::map<std::string, std::string> project_sections, user_sections;  // by back end
  std::string tls_section, net_section;

  NetCast() {
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
  }
  /// `backend` aimed at `url` (and `port`).
  void aim(const BackEnd& backend, const std::string& url, std::uint16_t port) {
    (backend.per_user() ? user_sections : project_sections)[backend.name()] =
        backend.section(url, port);
    write();
  }
  void aim(const BackEnd& backend, const ScriptedServer& server) {
    aim(backend, server.url(), server.port());
  }
  void aim(std::string_view name, const ScriptedServer& server) { aim(back_end(name), server); }
  /// Every back end aimed at `server`.
  void aim_all(const ScriptedServer& server) {
    for (const BackEnd* backend : back_ends()) aim(*backend, server);
  }
  /// [tls] with `ca_file`.
  void ca_file(const std::string& path) {
    tls_section = "[tls]\nca_file = \"" + path + "\"\n";
    write();
  }
  void write() const {
    std::string project, user;
    for (const auto& [name, section] : project_sections) project += section;
    for (const auto& [name, section] : user_sections) user += section;
    box.write(box.work / "brolt.toml", project + tls_section + net_section);
    if (!user.empty()) box.write(box.settings_dir() / "config.toml", user);
  }

  /// Queues `m`'s prelude (a token answer) and then `answer` on `server`.
  static void expect(ScriptedServer& server, const Mode& m, Script answer) {
    for (Script& s : m.backend->prelude()) server.expect(std::move(s));
    server.expect(std::move(answer));
  }

  /// brolt cast -n t -m MODEL --stream true|false EXTRA... why is the sky blue?
  RunResult cast(const std::string& model, bool stream, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {
        "cast", "-n", "t", "-m", model, "--stream", stream ? "true" : "false"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

}  // namespace test

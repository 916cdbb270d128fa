/*
 * Starts the local PHP server behind the misbehave.php router and steers it through files in the
 * served folder. Rules are kept in a map from request line to JSON text, and every change rewrites
 * the whole set as one JSON object in .misbehave.json. Requests reads back .requests.log from the
 * same folder, one request per line.
 */
#include "support/MisbehavingServer.h"

#include <cstdio>
#include <sstream>

#include "support/TempDir.h"

namespace testsupport {

MisbehavingServer::MisbehavingServer(const std::filesystem::path& docroot)
    : LocalServer(docroot, std::filesystem::path(VARNHOLT_SOURCE_DIR) / "tests" / "support" /
                               "misbehave.php"),
      Root(docroot) {}

void MisbehavingServer::Rule(const std::string& request, const std::string& rule) {
  // The rule text is pasted into the JSON unchanged, so it must already be a valid JSON value.
  Rules[request] = rule;
  WriteRules();
}

void MisbehavingServer::ClearRules() {
  Rules.clear();
  WriteRules();
}

std::vector<std::string> MisbehavingServer::Requests() const {
  std::vector<std::string> requests;
  // With no log file yet, the result is an empty list rather than an error from ReadFile.
  if (!std::filesystem::exists(Root / ".requests.log")) return requests;
  std::istringstream log(ReadFile(Root / ".requests.log"));
  for (std::string line; std::getline(log, line);) requests.push_back(line);
  return requests;
}

void MisbehavingServer::WriteRules() const {
  std::string json = "{";
  // std::map walks its keys in sorted order, so the same rules always produce the same file. For
  // example, {"GET /a": R"({"status":503})"} becomes {"GET /a":{"status":503}}.
  for (const auto& [request, rule] : Rules) {
    // The text starts as "{" (size 1), so a comma goes before every entry except the first.
    if (json.size() > 1) json += ",";
    json += JsonString(request) + ":" + rule;
  }
  json += "}";
  // Replaced in one step, so that the server never reads half a file.
  WriteFile(Root / ".misbehave.json.new", json);
  std::filesystem::rename(Root / ".misbehave.json.new", Root / ".misbehave.json");
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace testsupport

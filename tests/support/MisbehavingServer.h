#pragma once
// An update server that answers wrongly on purpose: PHP's built-in server on 127.0.0.1 behind
// the router tests/support/misbehave.php. A request with a rule gets the answer that the rule
// describes (a status, a body, a Content-Length that lies, a cut, a stall, a drip); every other
// request is served as usual, the bundle script included.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/LocalServer.h"

namespace testsupport {

class MisbehavingServer : public LocalServer {
 public:
  explicit MisbehavingServer(const std::filesystem::path& docroot);

  // Answers `request` ("GET /files.xml", "POST /download.php"; the path as sent) by `rule`, a
  // JSON object with the fields that misbehave.php describes, e.g.
  // R"({"status": 503, "body": "<error/>"})". Replaces an earlier rule of the same request.
  void Rule(const std::string& request, const std::string& rule);
  void ClearRules();
  // The requests served so far, in order ("GET /files.xml").
  std::vector<std::string> Requests() const;

 private:
  void WriteRules() const;

  std::filesystem::path Root;
  std::map<std::string, std::string> Rules;
};

// `text` as a JSON string literal, quotes included (for rule bodies that are UTF-8 text).
std::string JsonString(std::string_view text);

}  // namespace testsupport

/*
 * Builds the client's Conf from a JSON settings file or from environment variables, and brings a
 * service address into the form of a base URL. Both builders return a Conf together with an error,
 * and on failure the Conf is a default one, never a half-filled one.
 */
#include "confcenter/conf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "confcenter/file_io.h"
#include "platform/reflect/decode.h"
#include "platform/reflect/documents.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

// 16 << 20 is 16777216 bytes; readAll refuses a larger file.
constexpr std::size_t kMaxSettingsFile = std::size_t{16} << 20;

// An unset variable and an empty one look the same to callers. The null check is needed because a
// std::string must not be built from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Empty parts are kept and nothing is trimmed: "a,,b" gives "a", "" and "b". The result has at
// least one element, even for an empty text.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    if (comma == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

errors::Result<Conf> NewConf(const std::string& path) {
  auto [file, open_err] = openForReading(path);
  if (open_err) {
    textfmt::Printf("err: %s\n", open_err.Text());
    return {Conf{}, open_err};
  }
  auto [text, err] = readAll(file, path, kMaxSettingsFile);
  if (err) return {Conf{}, err};
  auto [value, parse_err] = reflect::ParseFirstJson(text);
  if (parse_err) return {Conf{}, parse_err};
  Conf conf;
  if (auto decode_err = reflect::Decode(value, conf, "json")) return {Conf{}, decode_err};
  return {std::move(conf), {}};
}

std::string ServiceBase(std::string_view address) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    // Without this check a short address such as "ht" would match the start of the scheme, and the
    // substr further down would throw.
    if (address.size() < scheme.size()) continue;
    const std::string_view head = address.substr(0, scheme.size());
    const bool same = std::equal(head.begin(), head.end(), scheme.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (!same) continue;
    std::string_view rest = address.substr(scheme.size());
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return std::string(scheme) + std::string(rest);
  }
  return "http://" + std::string(address);
}

std::vector<std::string_view> MissingEnvironment() {
  // The views point at string literals, so they stay valid after the return.
  std::vector<std::string_view> missing;
  for (const char* name : {"confcenter_appid", "confcenter_ip"}) {
    if (Env(name).empty()) missing.push_back(name);
  }
  return missing;
}

errors::Result<Conf> NewConfWithENV() {
  Conf conf;
  conf.AppID = Env("confcenter_appid");
  conf.IP = Env("confcenter_ip");
  if (conf.AppID.empty() || conf.IP.empty()) {
    return {Conf{}, errors::Error(errors::Kind::kInvalid, "environment variable not set")};
  }
  conf.Cluster = Env("confcenter_cluster");
  if (conf.Cluster.empty()) conf.Cluster = "default";
  conf.NameSpaceNames = SplitAtCommas(Env("confcenter_namespaces"));
  conf.TagName = Env("confcenter_tagname");
  const std::string one = Env("confcenter_onenamespacemode");
  // Exact match: "YES" or "true" leave the mode off.
  conf.OneNamespaceMode = one == "1" || one == "yes";
  conf.Secret = Env("confcenter_secret");
  conf.CAFile = Env("confcenter_ca_file");
  return {std::move(conf), {}};
}

}  // namespace confcenter

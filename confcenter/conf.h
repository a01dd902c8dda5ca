// The settings of the configuration-center client: which application,
// cluster and namespaces to follow, where the service is, how to decode
// what it delivers and whether to keep a local dump. Filled from the
// environment (NewConfWithENV) or from a JSON settings file (NewConf), and
// only read after start-up. Secret, when set, signs every request; it is
// masked wherever the settings are printed.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

namespace confcenter {

struct Conf {
  std::string AppID;
  std::string Cluster;
  std::vector<std::string> NameSpaceNames;
  std::string IP;  // host[:port] of the service, or http:// or https:// and that (see ServiceBase)
  bool OneNamespaceMode = false;
  std::string TagName;  // the decoder's tag key; empty becomes "config" at start
  bool EnableLocalCache = false;
  std::string Secret;  // the access-key secret; empty: requests go unsigned
  // PEM file of the authorities an https service's certificate is verified
  // against; empty: the system's.
  std::string CAFile = {};

  static constexpr auto Fields() {
    using R = Conf;
    return std::tuple{
        reflect::MakeField("AppID", &R::AppID, {{"json", "appId"}}),
        reflect::MakeField("Cluster", &R::Cluster, {{"json", "cluster"}}),
        reflect::MakeField("NameSpaceNames", &R::NameSpaceNames, {{"json", "namespaceNames"}}),
        reflect::MakeField("IP", &R::IP, {{"json", "ip"}}),
        reflect::MakeField("OneNamespaceMode", &R::OneNamespaceMode, {{"json", "oneNamespaceMode"}}),
        reflect::MakeField("TagName", &R::TagName, {{"json", "tagname"}}),
        reflect::MakeField("EnableLocalCache", &R::EnableLocalCache, {{"json", "enable_local_cache"}}),
        reflect::MakeSecretField("Secret", &R::Secret, {{"json", "secret"}}),
        reflect::MakeField("CAFile", &R::CAFile, {{"json", "ca_file"}, {"fmt", "omitempty"}}),
    };
  }
};

// Reads the first JSON value of the file at path into a fresh Conf; keys
// match without regard to case, unknown keys are ignored, nothing is
// defaulted. When the file cannot be opened, prints "err: <text>" to
// standard output and returns the error; a decoding error is returned
// without a printout.
errors::Result<Conf> NewConf(const std::string& path);

// Reads confcenter_appid, confcenter_cluster (empty: "default"),
// confcenter_namespaces (split at every ","), confcenter_ip,
// confcenter_tagname, confcenter_onenamespacemode ("1" or "yes"),
// confcenter_secret and confcenter_ca_file.
// Fails with "environment variable not set" when the app id or the address
// is empty or unset.
errors::Result<Conf> NewConfWithENV();

// What every request URL starts with: address as given when it begins with
// "http://" or "https://" (the scheme in any case; written in lower case,
// trailing "/" dropped), else "http://" and address.
std::string ServiceBase(std::string_view address);

// Which of confcenter_appid and confcenter_ip, the two NewConfWithENV needs,
// are empty or unset.
std::vector<std::string_view> MissingEnvironment();

}  // namespace confcenter

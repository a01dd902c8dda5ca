/*
 * Checks how settings get from the environment or a JSON file into a Conf, and how an address
 * becomes the start of a request URL. The environment tests set variables through a ScopedEnv,
 * call NewConfWithENV and compare fields, error text or the printed form. The file tests share a
 * fixture that writes one settings file and passes its path to NewConf. The two sources differ on
 * absent values: the environment gives cluster "default" and one empty namespace name, the file
 * leaves both empty.
 */
#include "confcenter/conf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/configservice/scoped_env.h"
#include "testing/output/output_capture.h"
#include "testing/tempdir/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using Names = std::vector<std::string>;

TEST(NewConfWithENV, ReadsTheSixVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string cluster;
    Names namespaces;
    bool one;
  };
  const std::map<std::string, std::string> base = {{"confcenter_appid", "app"}, {"confcenter_ip", "h:8080"}};
  // insert skips keys that are already there, so a value given by the case wins over the one in
  // base. The parameter is a copy, which leaves base unchanged for the next case.
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  // An unset or empty namespace list splits into one empty name, not into no names, and "a,,b"
  // gives three names with an empty one in the middle. The mode turns on for exactly "1" or "yes";
  // "YES", "true" and "on" leave it off.
  const Case cases[] = {
      {"cluster unset", with({}), "default", {""}, false},
      {"cluster empty", with({{"confcenter_cluster", ""}}), "default", {""}, false},
      {"cluster given", with({{"confcenter_cluster", "c1"}}), "c1", {""}, false},
      {"namespaces empty", with({{"confcenter_namespaces", ""}}), "default", {""}, false},
      {"two commas", with({{"confcenter_namespaces", "a,,b"}}), "default", {"a", "", "b"}, false},
      {"blanks kept", with({{"confcenter_namespaces", "a, b ,c"}}), "default", {"a", " b ", "c"}, false},
      {"one: 1", with({{"confcenter_onenamespacemode", "1"}}), "default", {""}, true},
      {"one: yes", with({{"confcenter_onenamespacemode", "yes"}}), "default", {""}, true},
      {"one: YES", with({{"confcenter_onenamespacemode", "YES"}}), "default", {""}, false},
      {"one: true", with({{"confcenter_onenamespacemode", "true"}}), "default", {""}, false},
      {"one: on", with({{"confcenter_onenamespacemode", "on"}}), "default", {""}, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env);
    auto [conf, err] = confcenter::NewConfWithENV();
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(conf.AppID, "app") << c.name;
    EXPECT_EQ(conf.IP, "h:8080") << c.name;
    EXPECT_EQ(conf.Cluster, c.cluster) << c.name;
    EXPECT_EQ(conf.NameSpaceNames, c.namespaces) << c.name;
    EXPECT_EQ(conf.OneNamespaceMode, c.one) << c.name;
    EXPECT_FALSE(conf.EnableLocalCache) << c.name;
  }
  ScopedEnv env(with({{"confcenter_tagname", "yaml"}}));
  EXPECT_EQ(confcenter::NewConfWithENV().value.TagName, "yaml");
}

TEST(NewConfWithENV, SecretIsTakenUnchangedAndNeverPrinted) {
  {
    ScopedEnv env({{"confcenter_appid", "app"}, {"confcenter_ip", "h"}});
    EXPECT_EQ(confcenter::NewConfWithENV().value.Secret, "");
  }
  // The blanks around the value show that it is not trimmed. The search below leaves them out, so
  // a printout of the trimmed secret would be caught as well.
  ScopedEnv env({{"confcenter_appid", "app"}, {"confcenter_ip", "h"}, {"confcenter_secret", " s3cr3t "}});
  const confcenter::Conf conf = confcenter::NewConfWithENV().value;
  EXPECT_EQ(conf.Secret, " s3cr3t ");
  const std::string shown = textfmt::Sprintf("%+v", &conf);
  EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
  // The closing brace follows Secret directly because CAFile, the field after it, is left out of
  // the printout when empty.
  EXPECT_NE(shown.find(" Secret:******}"), std::string::npos) << shown;
}

TEST(NewConfWithENV, CAFileIsTakenAndPrintedOnlyWhenGiven) {
  {
    ScopedEnv env({{"confcenter_appid", "app"}, {"confcenter_ip", "h"}});
    const confcenter::Conf conf = confcenter::NewConfWithENV().value;
    EXPECT_EQ(conf.CAFile, "");
    EXPECT_EQ(textfmt::Sprintf("%+v", &conf).find("CAFile"), std::string::npos);
  }
  ScopedEnv env({{"confcenter_appid", "app"}, {"confcenter_ip", "https://h"}, {"confcenter_ca_file", "/etc/ca.pem"}});
  const confcenter::Conf conf = confcenter::NewConfWithENV().value;
  EXPECT_EQ(conf.CAFile, "/etc/ca.pem");
  EXPECT_NE(textfmt::Sprintf("%+v", &conf).find(" CAFile:/etc/ca.pem}"), std::string::npos);
}

TEST(ServiceBase, SchemeAsGivenOrPlainHttp) {
  const std::pair<std::string, std::string> cases[] = {
      {"config.local:8080", "http://config.local:8080"},
      {"10.0.0.5", "http://10.0.0.5"},
      {"user:pw@h:1", "http://user:pw@h:1"},
      {"https://config.local", "https://config.local"},
      {"https://config.local:8443/", "https://config.local:8443"},
      {"HTTPS://Config.Local:8443", "https://Config.Local:8443"},
      {"http://config.local:8080", "http://config.local:8080"},
      {"https://user:pw@h:1", "https://user:pw@h:1"},
      // Only a whole scheme and its "//" count.
      {"https:h", "http://https:h"},
      {"httpsx://h", "http://httpsx://h"},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(confcenter::ServiceBase(address), want) << address;
}

TEST(NewConfWithENV, AppIdAndAddressAreRequired) {
  // An empty app id counts as missing. The third case sets a cluster and still expects an empty
  // one back, so the value is not handed out along with the error.
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"confcenter_appid", "app"}},
      {{"confcenter_ip", "h"}, {"confcenter_cluster", "c"}},
      {{"confcenter_appid", ""}, {"confcenter_ip", "h"}},
  };
  for (const auto& vars : cases) {
    ScopedEnv env(vars);
    auto [conf, err] = confcenter::NewConfWithENV();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "environment variable not set");
    EXPECT_TRUE(conf.Cluster.empty());  // the default comes only with both present
  }
}

class NewConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to a
    // directory that was not made.
    ASSERT_TRUE(temp_.Made()) << temp_.Error().Text();
    dir_ = temp_.Path();
  }
  // Replaces the file of an earlier call, since opening the stream truncates it. The temporary
  // stream is destroyed at the end of its statement, which closes the file before NewConf opens
  // the path.
  std::string Write(const std::string& text) {
    const auto path = dir_ / "confcenter.json";
    std::ofstream(path) << text;
    return path.string();
  }
  const testsupport::TempDir temp_{"tm-confcenter-conf"};
  std::filesystem::path dir_;
};

TEST_F(NewConfTest, OnlyAppIdAndIpGiveEmptyDefaults) {
  auto [conf, err] = confcenter::NewConf(Write(R"({"appId": "app", "ip": "h:1"})"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(conf.AppID, "app");
  EXPECT_EQ(conf.IP, "h:1");
  EXPECT_EQ(conf.Cluster, "");
  EXPECT_TRUE(conf.NameSpaceNames.empty());
  EXPECT_FALSE(conf.OneNamespaceMode);
  EXPECT_FALSE(conf.EnableLocalCache);
  EXPECT_EQ(conf.TagName, "");
  EXPECT_EQ(conf.Secret, "");
  EXPECT_EQ(conf.CAFile, "");
}

TEST_F(NewConfTest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  // 1e400 is beyond the range of a double, yet does no harm under an unknown key. "cluster2" shows
  // that a key must match as a whole: its number would be a type error for Cluster.
  auto [conf, err] = confcenter::NewConf(Write(R"({
    "APPID": "app", "Cluster": "c", "namespacenames": ["a.yaml", "b"], "IP": "h",
    "OneNamespaceMode": true, "TagName": "yaml", "ENABLE_LOCAL_CACHE": true, "SECRET": "k", "CA_File": "/ca.pem",
    "unknown": {"deep": [1]}, "cluster2": 5, "huge": 1e400
  } trailing text is not read)"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(conf.AppID, "app");
  EXPECT_EQ(conf.Cluster, "c");
  EXPECT_EQ(conf.NameSpaceNames, (Names{"a.yaml", "b"}));
  EXPECT_EQ(conf.IP, "h");
  EXPECT_TRUE(conf.OneNamespaceMode);
  EXPECT_EQ(conf.TagName, "yaml");
  EXPECT_TRUE(conf.EnableLocalCache);
  EXPECT_EQ(conf.Secret, "k");
  EXPECT_EQ(conf.CAFile, "/ca.pem");
}

TEST_F(NewConfTest, BadContentIsReturnedWithoutPrintout) {
  // Values are not converted to the field's type: the text "true" is no flag, and a single text is
  // no list of names. An empty file is an error too, not a Conf with empty fields.
  const char* bodies[] = {
      "",
      "not json",
      R"({"appId": 5})",
      R"({"namespaceNames": "a"})",
      R"({"namespaceNames": [1]})",
      R"({"enable_local_cache": "true"})",
      R"({"secret": 5})",
      R"([1, 2])",
  };
  for (const char* body : bodies) {
    const std::string path = Write(body);
    // The capture stops before the checks, so a failure message that GoogleTest prints to standard
    // output is not taken for output of NewConf.
    testsupport::OutputCapture capture(STDOUT_FILENO);
    auto [conf, err] = confcenter::NewConf(path);
    const std::string out = capture.Stop();
    EXPECT_TRUE(err) << body;
    EXPECT_EQ(out, "") << body;
  }
}

TEST_F(NewConfTest, MissingFilePrintsTheOpenError) {
  const std::string path = (dir_ / "missing.json").string();
  testsupport::OutputCapture capture(STDOUT_FILENO);
  auto [conf, err] = confcenter::NewConf(path);
  const std::string out = capture.Stop();
  ASSERT_TRUE(err);
  // The printout is compared with the returned error, not with a fixed text, because the wording
  // of an open error depends on the system.
  EXPECT_EQ(out, "err: " + err.Text() + "\n");
  EXPECT_NE(err.Text().find(path), std::string::npos) << err.Text();
}

}  // namespace

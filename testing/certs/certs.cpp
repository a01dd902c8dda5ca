#include "testing/certs/certs.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/process/process.h"

namespace testsupport {
namespace {

errors::Error Fail(std::string text) { return errors::Error(errors::Kind::kFailed, std::move(text)); }

errors::Error Openssl(const std::string& dir, std::vector<std::string> args) {
  Process::Options options;
  options.argv = {"openssl"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  options.die_with_parent = true;
  Process process(std::move(options));
  if (!process.Started()) return Fail(process.Stderr());
  const auto status = process.Wait(std::chrono::seconds(60));
  if (status == 0) return {};
  return Fail(textfmt::Sprintf("openssl %s failed (%s): %s", args[0],
                               status ? process.StatusText() : "did not end in time", process.Stderr()));
}

// A key and a certificate signed by itself, as an authority.
errors::Error MakeAuthority(const std::string& dir, const std::string& name) {
  return Openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", name + "-key.pem", "-out", name + ".pem", "-days", "2", "-subj",
                       "/CN=tablemates test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
}

// A key and a certificate with these extensions, signed by the authority "ca".
errors::Error MakeLeaf(const std::string& dir, const std::string& name, const std::string& common_name,
                       const std::string& extensions) {
  const std::string ext_file = dir + "/" + name + ".ext";
  {
    std::ofstream out(ext_file);
    out << "basicConstraints=CA:FALSE\n" << extensions << "\n";
    if (!out) return Fail("cannot write " + ext_file);
  }
  if (auto err = Openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", name + "-key.pem", "-out", name + ".csr", "-subj", "/CN=" + common_name})) {
    return err;
  }
  return Openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                       "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", ext_file});
}

}  // namespace

errors::Result<std::unique_ptr<Certificates>> Certificates::Make() {
  std::unique_ptr<Certificates> certs(new Certificates());
  if (!certs->dir_.Made()) return {nullptr, certs->dir_.Error()};
  const std::string dir = certs->dir_.String();
  errors::Error err = MakeAuthority(dir, "ca");
  if (!err) err = MakeAuthority(dir, "other-ca");
  if (!err) {
    err = MakeLeaf(dir, "server", "127.0.0.1", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth");
  }
  if (!err) err = MakeLeaf(dir, "client", "tablemates", "extendedKeyUsage=clientAuth");
  if (err) return {nullptr, err};
  return {std::move(certs), errors::Error()};
}

}  // namespace testsupport

/*
 * Makes a throwaway certificate authority with OpenSSL and issues certificates from it as PEM
 * files. Create generates the CA key, signs the CA certificate with it and writes both to a
 * temporary directory that the TestPki then owns. Issue makes a new key for each request, has
 * MakeCert sign the certificate with the CA's key, and writes the pair beside the CA's files. The
 * paths handed out are good only while the TestPki lives, because its directory goes with it.
 */
#include "testing/tls/test_pki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "platform/handles/handle.h"
#include "platform/textfmt/textfmt.h"

namespace testsupport {
namespace {

using KeyPtr = handles::Handle<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = handles::Handle<X509, X509_free>;
using ExtPtr = handles::Handle<X509_EXTENSION, X509_EXTENSION_free>;
using FilePtr = handles::Handle<FILE, fclose>;

// Reports the oldest queued error and then empties the queue, so that a later failure is not
// described by leftovers of this one.
errors::Error OpenSslError(std::string_view what) {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return textfmt::Errorf(errors::Kind::kFailed, "test pki: %s: %s", what, std::string(text));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets the text values refer to the certificates: "hash" is computed from the
  // subject's public key, which must be set by then.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so ext still frees its own object.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// With a null issuer the certificate is self-signed: it names itself as issuer and its own key
// signs. Pass issuer and issuer_key both null or both set.
errors::Result<CertPtr> MakeCert(const CertRequest& r, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                                 bool ca) {
  CertPtr cert(X509_new());
  if (!cert) return {nullptr, OpenSslError("X509_new")};
  // The field counts from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Offsets in seconds from now: the default of -3600 makes a certificate valid since an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(r.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(r.not_after.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(r.name.c_str()), -1,
                             -1, 0);
  // Comes after the subject's name is set, because a self-signed certificate copies that name as
  // its issuer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  std::string alt;
  for (const auto& d : r.dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : r.ip_names) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  bool ok = AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
            AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            AddExtension(cert.get(), signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  if (ok && !ca) ok = AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
  if (ok && !alt.empty()) ok = AddExtension(cert.get(), signer, NID_subject_alt_name, alt);
  if (!ok) return {nullptr, OpenSslError("certificate extensions")};
  // Signing comes last because the signature covers all the fields and extensions set above. The
  // call returns the signature's length, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return {nullptr, OpenSslError("X509_sign")};
  }
  return {std::move(cert), errors::Error{}};
}

// Writes the certificate if there is one and otherwise the key. The null cipher leaves the key
// without a passphrase.
errors::Error WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FilePtr f(std::fopen(path.c_str(), "w"));
  if (!f) return textfmt::Errorf(errors::Kind::kFailed, "test pki: cannot write %s", path);
  const bool ok = cert != nullptr ? PEM_write_X509(f.get(), cert) == 1
                                  : PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!ok) return OpenSslError(path);
  return {};
}

errors::Result<CertFiles> WriteFiles(const std::string& dir, const std::string& base, X509* cert, EVP_PKEY* key) {
  CertFiles files{dir + "/" + base + ".crt", dir + "/" + base + ".key"};
  if (auto err = WritePem(files.cert, cert, nullptr)) return {{}, err};
  if (auto err = WritePem(files.key, nullptr, key)) return {{}, err};
  return {files, errors::Error{}};
}

}  // namespace

struct TestPki::Keys {
  KeyPtr key;
  CertPtr cert;
  // Each Issue takes the next number, since serials must differ among the certificates of one CA.
  long next_serial = 2;  // 1 is the CA's
};

// dir_ is read from the member temp_, as the parameter has been moved from by then; this relies on
// temp_ being declared before dir_.
TestPki::TestPki(std::unique_ptr<Keys> keys, TempDir temp)
    : keys_(std::move(keys)), temp_(std::move(temp)), dir_(temp_.String()) {}

// Defined here, where Keys is complete, because destroying the unique_ptr to it needs the full
// type.
TestPki::~TestPki() = default;

errors::Result<std::unique_ptr<TestPki>> TestPki::Create(const std::string& ca_name) {
  TempDir temp("tm-pki");
  if (!temp.Made()) return {nullptr, temp.Error()};
  auto keys = std::make_unique<Keys>();
  keys->key.reset(EVP_EC_gen("P-256"));
  if (!keys->key) return {nullptr, OpenSslError("EVP_EC_gen")};
  CertRequest r;
  r.name = ca_name;
  // Thirty days, well beyond the one day that a certificate is valid by default.
  r.not_after = std::chrono::hours(24 * 30);
  auto [cert, err] = MakeCert(r, 1, keys->key.get(), nullptr, nullptr, true);
  if (err) return {nullptr, err};
  keys->cert = std::move(cert);
  // The constructor is private, so make_unique cannot call it. From here on the object owns the
  // directory; an earlier return removes it through temp.
  std::unique_ptr<TestPki> pki(new TestPki(std::move(keys), std::move(temp)));
  auto [files, werr] = WriteFiles(pki->dir_, "ca", pki->keys_->cert.get(), pki->keys_->key.get());
  if (werr) return {nullptr, werr};
  pki->ca_ = files;
  return {std::move(pki), errors::Error{}};
}

// Although const, this advances the serial behind keys_ without a lock, so calls must not run at
// the same time. The name is also the file name: a repeated one replaces the earlier pair, and
// "ca" would replace the CA's own files.
errors::Result<CertFiles> TestPki::Issue(const CertRequest& request) const {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return {{}, OpenSslError("EVP_EC_gen")};
  auto [cert, err] = MakeCert(request, keys_->next_serial++, key.get(), keys_->cert.get(), keys_->key.get(), false);
  if (err) return {{}, err};
  return WriteFiles(dir_, request.name, cert.get(), key.get());
}

}  // namespace testsupport

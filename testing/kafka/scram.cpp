/*
 * Checks a SCRAM client's proof of the password and answers with the server's own signature, on
 * top of OpenSSL's HMAC, digest and PBKDF2 calls. First takes the client's opening message and
 * keeps the exact texts and nonces of the exchange; Final needs them to rebuild the message both
 * sides sign, so First has to succeed before it. The Base64 helpers turn the salt, proof and
 * signature into text and back.
 */
#include "testing/kafka/scram.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace testsupport {
namespace {

const EVP_MD* Digest(ScramHash hash) { return hash == ScramHash::kSha256 ? EVP_sha256() : EVP_sha512(); }

// The result is raw bytes, not hex: n comes back as 32 for SHA-256 and 64 for SHA-512.
std::string Hmac(ScramHash hash, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(Digest(hash), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string Hash(ScramHash hash, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, Digest(hash), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Derives exactly one digest's length of key, 32 or 64 bytes, which then serves as the HMAC key
// for both the client's and the server's side.
std::string Salted(ScramHash hash, std::string_view password, std::string_view salt, int iterations) {
  std::string out(static_cast<std::size_t>(EVP_MD_get_size(Digest(hash))), '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    Digest(hash), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The value of attribute name ("r", "p" …) in a comma-separated message.
std::string_view Attribute(std::string_view message, char name) {
  while (!message.empty()) {
    const auto comma = message.find(',');
    const std::string_view part = message.substr(0, comma);
    // The first match wins: in "n=user,r=abc", 'r' skips "n=user" and yields "abc". The view
    // points into message and lives no longer than it does.
    if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
    if (comma == std::string_view::npos) break;
    message.remove_prefix(comma + 1);
  }
  // A missing attribute and one with an empty value look the same to the caller.
  return {};
}

errors::Error Refused(std::string text) { return errors::Error(errors::Kind::kInvalid, std::move(text)); }

}  // namespace

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // "n,," needs 4 + 1. The resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string FromBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t padding = 0;
  // EVP_DecodeBlock counts padding as zero bytes, so these are taken off again: "YQ==" decodes to
  // 3 bytes, 2 of them padding, which leaves "a".
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

ScramServer::ScramServer(ScramHash hash, std::string username, std::string password, std::string server_nonce,
                         std::string salt, int iterations)
    : hash_(hash), username_(std::move(username)), password_(std::move(password)),
      server_nonce_(std::move(server_nonce)), salt_(std::move(salt)), iterations_(iterations) {}

errors::Result<std::string> ScramServer::First(std::string_view client_first) {
  // Only "n,," (no channel binding, no authorization identity) is spoken here.
  if (!client_first.starts_with("n,,")) return {"", Refused("scram: unsupported header")};
  // Kept byte for byte, because it opens the text that the proof signs; the views taken below
  // point into this copy.
  client_first_bare_ = std::string(client_first.substr(3));
  const std::string_view user = Attribute(client_first_bare_, 'n');
  const std::string_view client_nonce = Attribute(client_first_bare_, 'r');
  if (client_nonce.empty()) return {"", Refused("scram: no nonce")};
  if (user != username_) return {"", Refused("scram: unknown user")};
  client_nonce_ = std::string(client_nonce);
  // Set only after the checks above, so that a non-empty nonce_ tells Final that an opening
  // message was accepted.
  nonce_ = client_nonce_ + server_nonce_;
  server_first_ = "r=" + nonce_ + ",s=" + Base64(salt_) + ",i=" + std::to_string(iterations_);
  return {server_first_, errors::Error{}};
}

errors::Result<std::string> ScramServer::Final(std::string_view client_final) {
  if (nonce_.empty()) return {"", Refused("scram: final before first")};
  // The proof signs everything in front of ",p=", so the message is cut there and the first part
  // is used unchanged.
  const auto proof_at = client_final.rfind(",p=");
  if (proof_at == std::string_view::npos) return {"", Refused("scram: no proof")};
  const std::string_view without_proof = client_final.substr(0, proof_at);
  // librdkafka before 2.6.1 writes its own nonce once more in front of the
  // server's; Kafka brokers take that, and so does this one.
  const std::string_view nonce = Attribute(without_proof, 'r');
  // The client must repeat in Base64 the header it opened with: "n,," becomes "biws".
  if (Attribute(without_proof, 'c') != Base64("n,,") || (nonce != nonce_ && nonce != client_nonce_ + nonce_)) {
    return {"", Refused("scram: channel binding or nonce differ")};
  }
  const std::string proof = FromBase64(client_final.substr(proof_at + 3));
  const std::string salted = Salted(hash_, password_, salt_, iterations_);
  // The client key is an HMAC under the salted password, and the stored key is its hash.
  const std::string stored_key = Hash(hash_, Hmac(hash_, salted, "Client Key"));
  const std::string auth_message = client_first_bare_ + "," + server_first_ + "," + std::string(without_proof);
  const std::string client_signature = Hmac(hash_, stored_key, auth_message);
  // Text that does not decode gives an empty proof and ends here; equal lengths also keep the XOR
  // below within both strings.
  if (proof.size() != client_signature.size()) return {"", Refused("scram: wrong proof")};
  std::string client_key(proof.size(), '\0');
  // The proof is the client key XORed with the signature, so a second XOR gives the key back. Only
  // the right password yields one that hashes to stored_key.
  for (std::size_t i = 0; i < proof.size(); ++i) client_key[i] = static_cast<char>(proof[i] ^ client_signature[i]);
  if (Hash(hash_, client_key) != stored_key) return {"", Refused("scram: wrong proof")};
  // Signs the same text under a different key, which shows the client that the server knows the
  // password too.
  const std::string server_signature = Hmac(hash_, Hmac(hash_, salted, "Server Key"), auth_message);
  return {"v=" + Base64(server_signature), errors::Error{}};
}

}  // namespace testsupport

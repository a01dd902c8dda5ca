/*
 * Plays a published SCRAM-SHA-256 exchange against ScramServer and compares its answers byte for
 * byte, then changes one part of it at a time and expects a refusal. The server's nonce and salt
 * are passed in, not drawn at random, which is what makes the answers repeatable. The Base64
 * helpers are tested on their own at the end.
 */
#include "testing/kafka/scram.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

// The exchange of RFC 7677, section 3 (SCRAM-SHA-256, password "pencil").
constexpr char kClientFirst[] = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
constexpr char kServerNonce[] = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
// In Base64 as it appears on the wire; Server decodes it, since the constructor takes raw bytes.
constexpr char kSalt[] = "W22ZaJ0SNY7soEsUEjb6gQ==";
constexpr char kServerFirst[] = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr char kClientFinal[] =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr char kServerFinal[] = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Leaves the iteration count at its default of 4096, which has to match the "i=4096" in
// kServerFirst.
ScramServer Server(const std::string& user, const std::string& password) {
  return ScramServer(ScramHash::kSha256, user, password, kServerNonce, FromBase64(kSalt));
}

TEST(Scram, TheExchangeOfTheReferenceIsAnsweredByteForByte) {
  ScramServer server = Server("user", "pencil");
  auto [first, err] = server.First(kClientFirst);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(first, kServerFirst);
  auto [final_message, final_err] = server.Final(kClientFinal);
  ASSERT_FALSE(final_err) << final_err.Text();
  EXPECT_EQ(final_message, kServerFinal);
}

TEST(Scram, RefusesAnotherPasswordUserNonceOrHeader) {
  struct Case {
    const char* name;
    std::string user, password, client_first, client_final;
  };
  // Lacks the server's part of the nonce but carries the genuine proof; Final compares nonces
  // first and refuses it there.
  const std::string other_nonce =
      "c=biws,r=rOprNGfwEbeRWgbNEkqO-other,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
  const Case cases[] = {
      {"wrong password", "user", "pencil2", kClientFirst, kClientFinal},
      {"another user", "admin", "pencil", kClientFirst, kClientFinal},
      {"a nonce the server did not give", "user", "pencil", kClientFirst, other_nonce},
      {"channel binding asked for", "user", "pencil", "p=tls-unique,,n=user,r=rOprNGfwEbeRWgbNEkqO", kClientFinal},
      {"no proof", "user", "pencil", kClientFirst, "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScramServer server = Server(c.user, c.password);
    auto [first, err] = server.First(c.client_first);
    // Another user and the channel binding header end here; the wrong password, the foreign nonce
    // and the missing proof get past First and must fail in Final.
    if (err) continue;  // refused at the first step
    auto [final_message, final_err] = server.Final(c.client_final);
    EXPECT_TRUE(final_err);
    EXPECT_EQ(final_message, "");
  }
}

TEST(Scram, Base64BothWays) {
  // Lengths 0 to 4 go through every amount of padding. The last string is built with its length
  // because it starts with a NUL, which would otherwise end it at once.
  for (const std::string& bytes : std::initializer_list<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(FromBase64(Base64(bytes)), bytes);
  }
  EXPECT_EQ(Base64("n,,"), "biws");
  // Eleven characters, not a multiple of four, so the length check turns it down before any
  // decoding.
  EXPECT_EQ(FromBase64("not base64!"), "");
}

}  // namespace
}  // namespace testsupport

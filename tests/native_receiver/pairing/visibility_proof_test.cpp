/*
 * Checks which visibility proofs a receiver accepts. The fixture builds a receiver with two device
 * records, proof_of derives a proof from a client id plus the receiver's id and key hash, and the
 * tests hand good, foreign and altered proofs to the verifier. The verifier gets the receiver
 * state and the proof text but no client id, so it has to find the matching device by itself.
 */
#include "native_receiver/pairing/visibility_proof.h"

#include <gtest/gtest.h>

#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

class VisibilityProofTest : public ::testing::Test {
 protected:
  VisibilityProofTest() {
    receiver.receiver_id = "receiver-1";
    receiver.tls_public_key_sha256 = std::string(64, 'a');
    receiver.devices["phone-1"] = device_record("phone-1");
    receiver.devices["desktop-ui"] = device_record("desktop-ui");
  }

  std::string proof_of(std::string_view client) const {
    return device_visibility_proof(client, receiver.receiver_id, receiver.tls_public_key_sha256);
  }

  state::NativeReceiverState receiver;
};

TEST_F(VisibilityProofTest, AcceptsOnlyTheProofOfAPairedPhone) {
  const std::string proof = proof_of("phone-1");
  ASSERT_EQ(proof.size(), 43u);
  EXPECT_TRUE(verify_device_visibility_proof(receiver, proof));
  // The desktop record exists and is still refused, while phone-2 has no record at all.
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof_of("desktop-ui")));
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof_of("phone-2")));

  receiver.devices.erase("phone-1");  // revoked
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof));
}

TEST_F(VisibilityProofTest, RefusesMalformedValues) {
  const std::string proof = proof_of("phone-1");
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof + "A"));
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof.substr(0, 42)));
  EXPECT_FALSE(verify_device_visibility_proof(receiver, proof.substr(0, 42) + "="));
  std::string standard_alphabet = proof;
  for (char& c : standard_alphabet) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A proof with neither '-' nor '_' comes through the swap unchanged and is still valid, so there
  // is nothing to refuse then.
  if (standard_alphabet != proof) {
    EXPECT_FALSE(verify_device_visibility_proof(receiver, standard_alphabet));
  }
  // The last character carries two spare bits, which must be zero.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string spare_bits = proof;
  // A valid last character has an index divisible by four, so setting bit 0 gives a different one:
  // index 8 ('I') becomes 9 ('J').
  spare_bits.back() = kAlphabet[kAlphabet.find(proof.back()) | 1];
  EXPECT_FALSE(verify_device_visibility_proof(receiver, spare_bits));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing

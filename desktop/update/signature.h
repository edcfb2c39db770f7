// Checking a downloaded installer before anything starts it: a detached Ed25519 signature
// over the file's bytes by the publisher, whose public key is a build setting.
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/common/error.h"

// The publisher's Ed25519 public key: Base64 of its DER SubjectPublicKeyInfo, the one line
// `openssl pkey -pubout` prints between its armour lines. A build sets it with
// -DTAMOR_UPDATE_PUBLISHER_KEY=...; without one no downloaded installer is ever started.
#ifndef TAMOR_UPDATE_PUBLISHER_KEY
#define TAMOR_UPDATE_PUBLISHER_KEY ""
#endif

namespace tamor::desktop::update {

inline constexpr std::string_view kPublisherKey = TAMOR_UPDATE_PUBLISHER_KEY;

// Whether sig_file holds the 64-byte Ed25519 signature of file's bytes by the holder of
// public_key (in the form above). Fails naming the check that failed: "this build has no
// publisher key", "publisher key is not an Ed25519 public key", "read signature <path>:
// <cause>", "signature <path> is not an Ed25519 signature", "read installer <path>: <cause>",
// "signature does not match the publisher key".
Status VerifyDetachedSignature(std::string_view public_key, const std::filesystem::path& file,
                               const std::filesystem::path& sig_file);

}  // namespace tamor::desktop::update

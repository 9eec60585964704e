#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

// SHA-256 (FIPS 180-4) of a byte block.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// Standard base64 (RFC 4648, with padding).
std::string base64_encode(std::span<const std::uint8_t> data);

// The content-security-policy hash source of a script: 'sha256-<base64 digest>'.
std::string script_hash_source(std::span<const std::uint8_t> script);

}  // namespace tarnwick

// SHA-256 of a byte string (FIPS 180-4), for the certificate's fingerprint without a program started for it.
#pragma once

#include <array>
#include <string>

class Sha256 {
public:
    static std::array<unsigned char, 32> of(const std::string &bytes);
};

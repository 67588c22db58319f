#pragma once

// The ECDSA curves we take, shared by the public-key checks and the
// private-key forms.

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane {

struct EcCurve {
    std::string_view algorithm;
    std::string_view name;        // as the SSH encoding names it
    std::string_view openssl[2];  // group names OpenSSL reports
    std::size_t coordinate_bytes;
};
inline constexpr std::array<EcCurve, 3> kEcCurves = {{
    {"ecdsa-sha2-nistp256", "nistp256", {"prime256v1", "P-256"}, 32},
    {"ecdsa-sha2-nistp384", "nistp384", {"secp384r1", "P-384"}, 48},
    {"ecdsa-sha2-nistp521", "nistp521", {"secp521r1", "P-521"}, 66},
}};

inline const EcCurve* ec_curve_by_name(std::string_view name) {
    for (const auto& c : kEcCurves)
        if (c.name == name) return &c;
    return nullptr;
}

inline const EcCurve* ec_curve_by_algorithm(std::string_view algorithm) {
    for (const auto& c : kEcCurves)
        if (c.algorithm == algorithm) return &c;
    return nullptr;
}

// An uncompressed curve point of the curve's size.
inline bool valid_ec_point(std::string_view q, std::size_t coordinate_bytes) {
    return q.size() == 1 + 2 * coordinate_bytes && q[0] == '\x04';
}

}  // namespace corvane

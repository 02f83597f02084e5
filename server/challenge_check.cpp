/*
 * Counts the leading zero bits of a hex digest one nibble at a time. The registration puzzle is
 * checked by hashing the nonce followed by the solution's decimal text.
 */
#include "server/challenge_check.hpp"

#include "sha256/sha256.hpp"

namespace pelorin::server {

unsigned leading_zero_bits(std::string_view hex_digest) {
    unsigned zeros = 0;
    for (char c : hex_digest) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) return zeros;
        if (v == 0) {
            zeros += 4;
            continue;
        }
        // Leading zeros of one nonzero nibble: 8 to f have none, 4 to 7 one, 2 and 3 two, 1 three.
        // For example "03..." gives 4 + 2 = 6.
        return zeros + (v >= 8 ? 0 : v >= 4 ? 1 : v >= 2 ? 2 : 3);
    }
    return zeros;
}

bool proof_of_work_holds(std::string_view nonce, std::string_view solution, unsigned difficulty_bits) {
    // The worker counts with an unsigned 64-bit counter: at most 20 digits.
    if (solution.empty() || solution.size() > 20) return false;
    for (char c : solution)
        if (c < '0' || c > '9') return false;
    // The solution is appended as text, so "007" and "7" are different candidates with different
    // hashes.
    std::string candidate(nonce);
    candidate += solution;
    return leading_zero_bits(sha256_hex(candidate)) >= difficulty_bits;
}

}  // namespace pelorin::server

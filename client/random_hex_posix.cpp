/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "client/random_hex.hpp"

namespace pelorin {

bool secure_random_bytes(void* out, std::size_t size) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            // A call cut short by a signal is retried; any other error gives false.
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pelorin

/*
 * Fills a buffer from getrandom, retrying calls cut short by a signal and asking again for what a
 * short read left.
 */
#include "random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool FillRandomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // On any other error, earlier bytes may already be written.
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform

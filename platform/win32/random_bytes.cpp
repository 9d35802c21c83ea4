#include "random_bytes.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace platform {

bool FillRandomBytes(unsigned char* out, std::size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace platform

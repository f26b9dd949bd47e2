// OpenSSL linked into the program: always ready. Weak, so that the loading form (tls_lazy.cpp),
// when the program links it, is the one used.
#include "tls_library.hpp"

namespace net::detail {

[[gnu::weak]] bool tls_library_ready(std::string&) { return true; }

}  // namespace net::detail

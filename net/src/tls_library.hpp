// Whether the TLS library can be used. A program built to load OpenSSL when it first needs it
// (tls_lazy.cpp, linked into the brolt executable) loads it here and says why it could not;
// everywhere else OpenSSL is linked in and this is always true (tls_linked.cpp).
#pragma once

#include <string>

namespace net::detail {

/// Loads the TLS library if it is not loaded yet; false, with the loader's reason in `why`
/// ("libssl.so.3: cannot open shared object file: …"), when it cannot be.
bool tls_library_ready(std::string& why);

}  // namespace net::detail

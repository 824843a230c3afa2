#pragma once

#include <string>
#include <string_view>

#include "kel/sessionstore.h"

namespace kel {

/// The address of a server of sessions, "rediss://user:password@host:port/database" in full, taken
/// apart. User and password may be percent-encoded.
struct ServerAddress {
  bool isSecure = false;  ///< "rediss://"
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string database = "0";
  std::string user;
  std::string password;
};

/// Empty, or what is wrong with the address, which may be shown: it never holds a password.
std::string ParseServerAddress(std::string_view text, ServerAddress& address);

}  // namespace kel

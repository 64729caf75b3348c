#pragma once

#include <string>
#include <string_view>

namespace VORTAN_TRANSFER {

// The URL as it may be shown: with *** for the password in http://user:password@host/, and for
// those of URLs in its query. It needs no scheme.
std::string WithoutPassword(std::string_view url);

// The same for all URLs with a scheme in a text. A blank ends a URL.
std::string WithoutPasswords(std::string_view text);

}  // namespace VORTAN_TRANSFER

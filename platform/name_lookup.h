#pragma once
#include <string>
#include <vector>

struct sockaddr_storage;  // the system's socket address

namespace platform {

// The addresses of a host name in the order its resolver gives them; none
// when the name does not resolve.
using NameLookUp = std::vector<sockaddr_storage> (*)(const std::string& name);

// Where SocketConnect looks names up (address literals are never looked up):
// the system's resolver, unless a test puts its own in its place; nullptr
// puts the system's back.
void SetNameLookUp(NameLookUp lookUp);

}  // namespace platform
